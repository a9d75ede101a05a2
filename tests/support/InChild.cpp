/*
 * Runs a callback in a forked child and brings its text back over a pipe, within a time limit. The
 * child writes the text and exits with 0; the parent reads up to the end of the pipe, then reaps
 * the child. The text counts only if that end came in time and the exit status was 0.
 */
#include "tests/support/InChild.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string_view>

namespace vantrel_test {

std::optional<std::string> RunInChildWithin(std::chrono::milliseconds limit, const std::function<std::string()>& body) {
    int channel[2];
    if (pipe(channel) != 0) {
        return std::nullopt;
    }
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return std::nullopt;
    }
    if (child == 0) {
        close(channel[0]);
        std::string result;
        try {
            result = body();
        } catch (const std::exception& e) {
            result = std::string("exception: ") + e.what();
        } catch (...) {
            result = "exception";
        }
        std::string_view rest = result;
        while (!rest.empty()) {
            const ssize_t n = write(channel[1], rest.data(), rest.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                _exit(1);
            }
            rest.remove_prefix(static_cast<size_t>(n));
        }
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be flushed twice.
        _exit(0);
    }

    // While the parent held a write end itself, read would never report the end of the pipe.
    close(channel[1]);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string result;
    bool finished = false;
    for (;;) {
        // Recomputed each round, so a child that keeps writing cannot stretch the limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd wait{channel[0], POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        char buffer[4096];
        const ssize_t n = read(channel[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            finished = n == 0;
            break;
        }
        result.append(buffer, static_cast<size_t>(n));
    }
    close(channel[0]);
    if (!finished) {
        // Must come before waitpid, which would block on a child that hangs.
        kill(child, SIGKILL);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return result;
}

}  // namespace vantrel_test
