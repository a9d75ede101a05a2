#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "platform/os/ExecOpenWatch.h"
#include "platform/os/SeenPrograms.h"

namespace {

// Returns true when `path` ends in ".exe", whatever the case.
bool EndsInExe(const std::string& path) {
    if (path.size() < 4) {
        return false;
    }
    std::string tail = path.substr(path.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".exe";
}

// The paths of the .exe files that `pid` has mapped, in the order of its maps; a Wine program's loader maps the
// program's own .exe (and may map others, such as a launcher's). Reads at most a bounded part of the maps.
std::vector<std::string> MappedExeFiles(ProcessId pid) {
    std::vector<std::string> found;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    for (int lines = 0; lines < 100000 && std::getline(maps, line); ++lines) {
        // "address perms offset dev inode   path": the path starts at the first "/" after the inode.
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos) {
            continue;
        }
        std::string path = line.substr(slash);
        if (path.size() > MaxSeenProgramPath || !EndsInExe(path)) {
            continue;
        }
        if (std::find(found.begin(), found.end(), path) == found.end()) {
            found.push_back(std::move(path));
        }
    }
    return found;
}

// The target of /proc/PID/exe; empty when the process has gone or its file was deleted.
std::string ExeTarget(ProcessId pid) {
    std::array<char, MaxSeenProgramPath + 1> buffer{};
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) {
        return {};
    }
    std::string target(buffer.data(), static_cast<std::size_t>(n));
    if (target.size() > 10 && target.compare(target.size() - 10, 10, " (deleted)") == 0) {
        return {};
    }
    return target;
}

class LinuxExecOpenWatch final : public ExecOpenWatch {
public:
    LinuxExecOpenWatch(int fd, std::string storePath) : m_fd(fd), m_storePath(std::move(storePath)) {
        m_paths = LoadSeenPrograms(m_storePath);
        for (const std::string& path : m_paths) {
            WatchPath(path);
        }
    }
    ~LinuxExecOpenWatch() override { close(m_fd); }
    LinuxExecOpenWatch(const LinuxExecOpenWatch&) = delete;
    LinuxExecOpenWatch& operator=(const LinuxExecOpenWatch&) = delete;

    int Descriptor() const override { return m_broken ? -1 : m_fd; }

    bool TakeEvents() override {
        bool opened = false;
        alignas(inotify_event) std::array<char, 16 * 1024> buffer{};
        for (;;) {
            const ssize_t n = read(m_fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                break;
            }
            if (n <= 0) {
                m_broken = true;
                break;
            }
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                inotify_event event{};
                std::memcpy(&event, buffer.data() + at, sizeof event);
                const char* name = buffer.data() + at + sizeof(inotify_event);
                const std::string entry = event.len > 0 ? std::string(name, strnlen(name, event.len)) : std::string();
                at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
                opened = Handle(event, entry) || opened;
            }
        }
        return opened;
    }

    bool Seen(const std::vector<ProcessId>& pids) override {
        bool changed = false;
        for (const ProcessId pid : pids) {
            std::vector<std::string> files = MappedExeFiles(pid);
            if (files.empty()) {
                files.push_back(ExeTarget(pid));
            }
            for (const std::string& file : files) {
                if (AddSeenProgram(m_paths, file)) {
                    changed = true;
                    WatchPath(file);
                }
            }
        }
        if (changed) {
            ForgetUnkept();
        }
        return changed;
    }

    bool Save() override {
        try {
            SaveSeenPrograms(m_storePath, m_paths);
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    std::vector<std::string> Paths() const override { return m_paths; }

private:
    static constexpr uint32_t FileEvents = IN_OPEN;
    // A program's file is replaced by a new one under its name (an update): the new file is watched then.
    static constexpr uint32_t DirectoryEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

    struct Target {
        bool directory = false;
        std::string path;  // the file's path, or the directory's with its trailing "/"
    };

    static std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

    // Watches the file at `path` and its directory; a missing file is watched once it appears.
    void WatchPath(const std::string& path) {
        const std::string directory = DirectoryOf(path);
        if (!WatchedAs(directory, true)) {
            const int wd = inotify_add_watch(m_fd, directory.c_str(), DirectoryEvents);
            if (wd >= 0) {
                m_targets[wd].push_back(Target{true, directory});
            }
        }
        WatchFile(path);
    }

    void WatchFile(const std::string& path) {
        // The old file's watch, if any, goes: its events no longer tell of this path.
        for (auto it = m_targets.begin(); it != m_targets.end();) {
            auto& targets = it->second;
            targets.erase(std::remove_if(targets.begin(), targets.end(),
                                         [&](const Target& t) { return !t.directory && t.path == path; }),
                          targets.end());
            if (targets.empty()) {
                inotify_rm_watch(m_fd, it->first);
                it = m_targets.erase(it);
            } else {
                ++it;
            }
        }
        // NOTE: inotify gives one watch per file, so two paths of one file (hard links) share a descriptor.
        const int wd = inotify_add_watch(m_fd, path.c_str(), FileEvents | IN_DONT_FOLLOW);
        if (wd >= 0) {
            m_targets[wd].push_back(Target{false, path});
        }
    }

    bool WatchedAs(const std::string& path, bool directory) const {
        for (const auto& [wd, targets] : m_targets) {
            for (const Target& t : targets) {
                if (t.directory == directory && t.path == path) {
                    return true;
                }
            }
        }
        return false;
    }

    // Drops the watches of paths no longer kept.
    void ForgetUnkept() {
        for (auto it = m_targets.begin(); it != m_targets.end();) {
            auto& targets = it->second;
            targets.erase(std::remove_if(targets.begin(), targets.end(),
                                         [&](const Target& t) {
                                             return std::none_of(
                                                 m_paths.begin(), m_paths.end(), [&](const std::string& p) {
                                                     return t.directory ? DirectoryOf(p) == t.path : p == t.path;
                                                 });
                                         }),
                          targets.end());
            if (targets.empty()) {
                inotify_rm_watch(m_fd, it->first);
                it = m_targets.erase(it);
            } else {
                ++it;
            }
        }
    }

    bool Handle(const inotify_event& event, const std::string& entry) {
        if (event.mask & IN_Q_OVERFLOW) {
            return true;  // events were lost: one of them may have been a start
        }
        const auto found = m_targets.find(event.wd);
        if (found == m_targets.end()) {
            return false;
        }
        if (event.mask & IN_IGNORED) {
            m_targets.erase(found);  // the file or directory has gone; a new file is watched when it appears
            return false;
        }
        if (event.mask & IN_OPEN) {
            return std::any_of(found->second.begin(), found->second.end(),
                               [](const Target& t) { return !t.directory; });
        }
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            std::vector<std::string> replaced;
            for (const Target& t : found->second) {
                if (t.directory) {
                    const std::string path = t.path + entry;
                    if (std::find(m_paths.begin(), m_paths.end(), path) != m_paths.end()) {
                        replaced.push_back(path);
                    }
                }
            }
            for (const std::string& path : replaced) {
                WatchFile(path);
            }
        }
        return false;
    }

    int m_fd;
    std::string m_storePath;
    bool m_broken = false;
    std::vector<std::string> m_paths;
    std::map<int, std::vector<Target>> m_targets;  // by watch descriptor
};

}  // namespace

std::unique_ptr<ExecOpenWatch> OpenExecOpenWatch(const std::string& storePath) {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<LinuxExecOpenWatch>(fd, storePath);
}
