#include "tests/support/Unprivileged.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "tests/support/RealProcess.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace vantrel_test {
namespace {

namespace fs = std::filesystem;

// Tells a test process that it is the fresh run of one test, and why: "nobody" or "mount".
constexpr char kRunVariable[] = "VANTREL_TEST_RUN";

std::string_view RunKind() {
    const char* kind = std::getenv(kRunVariable);
    return kind == nullptr ? std::string_view() : std::string_view(kind);
}

// Finds a program on the PATH or in the usual system directories (runuser lives in /usr/sbin, which an
// ordinary PATH may lack). Returns an empty text when there is none.
std::string FindProgram(const std::string& name) {
    std::string dirs = "/usr/bin:/usr/sbin:/bin:/sbin";
    if (const char* path = std::getenv("PATH")) {
        dirs = std::string(path) + ":" + dirs;
    }
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

// Runs `argv` (its first element a full path) with this process's environment, minus GoogleTest's own
// variables, plus `kRunVariable` set to `runKind`. Returns its exit status, or -1 when it cannot be started
// or does not exit normally.
int RunProgram(const std::vector<std::string>& argv, bool quiet, const std::string& runKind) {
    // NOTE: the fresh run must not inherit sharding (which could leave its one test to another shard and pass
    // by running nothing) nor a result file that it would overwrite.
    const std::string runEntry = std::string(kRunVariable) + "=" + runKind;
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("GTEST_") && !text.starts_with(std::string(kRunVariable) + "=")) {
            environment.push_back(*entry);
        }
    }
    environment.push_back(const_cast<char*>(runEntry.c_str()));
    environment.push_back(nullptr);

    std::fflush(nullptr);  // this run's output so far comes before the child's
    return RunToExit(argv, environment.data(), quiet);
}

// Runs the current test again in `binary` (a copy of this test program) started through `launcher`, a
// program that prepares the process and then runs the rest of its command line. Skips, or fails under CI,
// when the launcher cannot run the binary at all; fails when the test fails there.
void RunCurrentTestThrough(const std::vector<std::string>& launcher, const std::string& binary,
                           const std::string& runKind) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();

    std::vector<std::string> probe = launcher;
    probe.insert(probe.end(), {binary, "--gtest_list_tests", filter});
    if (RunProgram(probe, true, runKind) != 0) {
        std::string command = launcher[0];
        for (size_t i = 1; i < launcher.size(); ++i) {
            command += " " + launcher[i];
        }
        VANTREL_SKIP_OR_FAIL("cannot run this test binary through \"" + command + "\"");
    }

    std::vector<std::string> run = launcher;
    run.insert(run.end(), {binary, filter});
    EXPECT_EQ(RunProgram(run, false, runKind), 0)
        << "the run through " << launcher[0] << " failed; its output is above";
}

void RunAsNobody() {
    if (RunKind() == "nobody") {
        FAIL() << "still root after the switch to the user nobody";
    }
    std::vector<std::string> launcher;
    if (const std::string setpriv = FindProgram("setpriv"); !setpriv.empty()) {
        launcher = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    } else if (const std::string runuser = FindProgram("runuser"); !runuser.empty()) {
        launcher = {runuser, "-u", "nobody", "--"};
    } else {
        VANTREL_SKIP_OR_FAIL("neither setpriv nor runuser is installed to run as an unprivileged user");
    }

    // The build tree may be closed to other users, so nobody runs a copy in a directory open to all.
    TempDir binDir;
    const fs::path copy = binDir.Path() / fs::read_symlink("/proc/self/exe").filename();
    fs::copy_file("/proc/self/exe", copy);
    fs::permissions(copy, fs::perms(0755));
    fs::permissions(binDir.Path(), fs::perms(0755));
    RunCurrentTestThrough(launcher, copy.string(), "nobody");
}

void RunWhereItMayMount() {
    const std::string unshare = FindProgram("unshare");
    if (unshare.empty()) {
        VANTREL_SKIP_OR_FAIL("unshare is not installed to give the test a mount namespace of its own");
    }
    // NOTE: unshare makes the new namespace's mounts private, so nothing mounted there is seen outside.
    std::vector<std::string> launcher = {unshare, "--mount", "--"};
    if (geteuid() != 0) {
        launcher = {unshare, "--user", "--map-root-user", "--mount", "--"};
    }
    RunCurrentTestThrough(launcher, fs::read_symlink("/proc/self/exe").string(), "mount");
}

}  // namespace

bool RunCurrentTestAsNobody() {
    if (geteuid() != 0) {
        return false;
    }
    RunAsNobody();
    return true;
}

bool RunCurrentTestWhereItMayMount() {
    if (RunKind() == "mount") {
        return false;
    }
    RunWhereItMayMount();
    return true;
}

ScopedTmpfs::ScopedTmpfs(const std::string& options) {
    if (mount("tmpfs", m_dir.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        m_error = std::strerror(errno);
    }
}

ScopedTmpfs::~ScopedTmpfs() {
    if (Mounted()) {
        umount2(m_dir.Path().c_str(), MNT_DETACH);
    }
}

int FillFileSystem(const fs::path& filler) {
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return errno;
    }
    const std::string block(4096, 'f');
    int error = 0;
    for (int i = 0; i < 1024 && error == 0; ++i) {
        if (write(fd, block.data(), block.size()) < 0) {
            error = errno;
        }
    }
    close(fd);
    return error;
}

}  // namespace vantrel_test
