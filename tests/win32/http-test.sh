#!/usr/bin/env bash
# Runs a Windows test program against the tests' HTTP server on the build machine.
#   http-test.sh SERVER COMMAND...
# SERVER is the server program (tests/support/http-server); it prints its port, which COMMAND finds in
# VANTREL_TEST_HTTP_PORT. The server is stopped by the process id started here when COMMAND ends.
set -euo pipefail

server=$1
shift
dir=$(mktemp -d)
"$server" >"$dir/port" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT

for _ in $(seq 200); do
    [[ -s $dir/port ]] && break
    kill -0 "$pid" 2>/dev/null || { echo "http-test.sh: the server did not start" >&2; exit 1; }
    sleep 0.05
done
[[ -s $dir/port ]] || { echo "http-test.sh: the server printed no port" >&2; exit 1; }
VANTREL_TEST_HTTP_PORT=$(head -n 1 "$dir/port")
export VANTREL_TEST_HTTP_PORT

status=0
"$@" || status=$?
exit "$status"
