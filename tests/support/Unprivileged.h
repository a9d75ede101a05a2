#pragma once

#include <filesystem>
#include <string>

#include "tests/support/TempDir.h"

namespace vantrel_test {

// Tests of refused access need a user whom permission bits bind, which root is not. As root, runs the current
// test again in a fresh copy of this test binary as the user nobody (through setpriv, else runuser) and
// returns true: the caller returns at once, and the child's run, whose output is shown above, decides the
// test. Returns false when permission bits already bind this process, so that the caller makes its checks
// itself. When no unprivileged run can be had, skips the test (fails it under CI=true) and returns true.
//
//   TEST(Save, ReadOnlyDirectory) {
//       if (vantrel_test::RunCurrentTestAsNobody()) {
//           return;
//       }
//       ... the checks, made as an ordinary user ...
//   }
bool RunCurrentTestAsNobody();

// Mounting a file system needs a mount namespace of the test's own, so that nothing it mounts reaches the
// rest of the system. Outside one, runs the current test again in a fresh process of this test binary inside
// one and returns true, as RunCurrentTestAsNobody does: as root in a new mount namespace, otherwise in a new
// user namespace that maps this user to root (through unshare). Returns false in that process, where the
// caller may mount.
bool RunCurrentTestWhereItMayMount();

// A tmpfs mounted on a fresh temporary directory for the life of the object, for a small disk that fills up.
// Mounting needs the rights that RunCurrentTestWhereItMayMount gives.
class ScopedTmpfs {
public:
    // Mounts with `options` (for example "size=64k"), without set-user-id programs and device files.
    explicit ScopedTmpfs(const std::string& options);
    ~ScopedTmpfs();
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

    // The mounted file system's root directory.
    const std::filesystem::path& Path() const { return m_dir.Path(); }
    bool Mounted() const { return m_error.empty(); }
    // Why the mount failed; empty when it succeeded.
    const std::string& Error() const { return m_error; }

private:
    TempDir m_dir;
    std::string m_error;
};

// Writes blocks to a new file `filler` until the system refuses one, filling the file system that holds it.
// Returns the error that stopped the writes (ENOSPC for a full disk), or 0 when 4 MiB went in without one.
int FillFileSystem(const std::filesystem::path& filler);

}  // namespace vantrel_test
