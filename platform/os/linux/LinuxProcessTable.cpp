// The process table on Linux: the processes of this user under /proc, kept between updates.
//
// Each process gives the target of its exe link (the binary it runs) and its argv[0] (what it calls itself;
// programs under Wine show their Windows path there). The table runs once a second for the whole life of the
// program, so an update re-reads only what can have changed:
// - one getdents64 over a kept /proc descriptor gives each pid and the inode of its entry; a new pid, or a
//   known pid with a new inode (the pid was reused), is read whole;
// - a known process of this user gets one readlinkat of its exe link; argv[0] is read again only when that
//   target changed (an exec), for a process of Wine's loaders until Wine has renamed it (in place, without an
//   exec, from milliseconds to seconds after its start), after an empty argv[0] (caught mid-exec), and for one
//   pid in kRotation each update, so that the same binary exec'd again under a new argv[0] is seen within
//   kRotation updates;
// - processes of other users, kernel threads and zombies cost nothing after their first read but for the
//   rotation, which looks at them again in case they have become ours or run a program again.
// A look at a few processes between updates (a new window's owner) reads those alone, the same way.

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/os/ProcessTable.h"

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr std::uint32_t kRotation = 16;
// The inode of a process read alone, before a listing of /proc has given it.
constexpr std::uint64_t kUnknownInode = 0;
constexpr std::size_t kArgv0Limit = 65536;
// A spike of processes that has gone: once the table holds less than half of the most it held, and that most
// was at least this many, its memory goes back to the system (a desktop runs a few hundred processes).
constexpr std::size_t kSpikeAtLeast = 2048;

// Wine's loaders: a process running one of them names its Windows program in argv[0], written in place.
constexpr std::array<std::string_view, 4> kWineLoaders = {"wine", "wine64", "wine-preloader", "wine64-preloader"};

// True when the file name of `path` (a binary, or an argv[0]) is one of Wine's loaders.
bool IsWineLoader(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (const std::string_view loader : kWineLoaders) {
        if (file == loader) {
            return true;
        }
    }
    return false;
}

// Reads until `fd` ends or a NUL arrives, whichever is first, keeping the text before the NUL in `out`.
// Stops at `limit` bytes. Returns false on a read error.
bool ReadUpToNul(int fd, std::string& out, std::size_t limit) {
    out.clear();
    char chunk[4096];
    while (out.size() < limit) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return true;
        }
        const void* nul = std::memchr(chunk, '\0', static_cast<std::size_t>(n));
        if (nul != nullptr) {
            out.append(chunk, static_cast<std::size_t>(static_cast<const char*>(nul) - chunk));
            return true;
        }
        out.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

// A path below /proc, relative to the kept descriptor: "PID/...", or "PID/task/TID/..." for one thread.
class ProcPath {
public:
    ProcPath(ProcessId pid, ProcessId tid) {
        m_length = static_cast<std::size_t>(tid == 0 ? std::snprintf(m_text, sizeof m_text, "%u/", pid)
                                                     : std::snprintf(m_text, sizeof m_text, "%u/task/%u/", pid, tid));
    }
    // The path of `leaf` (for example "exe") inside the directory.
    const char* Of(const char* leaf) {
        const std::size_t n = std::strlen(leaf);
        std::memcpy(m_text + m_length, leaf, n + 1);
        return m_text;
    }

private:
    char m_text[64];
    std::size_t m_length = 0;
};

enum class LinkRead { Read, Missing, Denied };

class LinuxProcessTable final : public ProcessTable {
public:
    LinuxProcessTable() : m_uid(geteuid()) { m_link.resize(4096); }

    ~LinuxProcessTable() override {
        if (m_proc >= 0) {
            close(m_proc);
        }
    }

    LinuxProcessTable(const LinuxProcessTable&) = delete;
    LinuxProcessTable& operator=(const LinuxProcessTable&) = delete;

    void Update(ProcessNameChanges& changes) override {
        ++m_update;
        if (!OpenProc()) {
            for (auto& [pid, process] : m_processes) {
                SetNames(changes, pid, process, {}, {});
            }
            m_processes.clear();
            return;
        }
        ReadDirectory(changes);
        for (auto it = m_processes.begin(); it != m_processes.end();) {
            if (it->second.seen != m_update) {
                SetNames(changes, it->first, it->second, {}, {});
                it = m_processes.erase(it);
            } else {
                ++it;
            }
        }
        m_most = std::max(m_most, m_processes.size());
        if (m_most >= kSpikeAtLeast && m_processes.size() * 2 < m_most) {
            GiveBackMemory();
        }
    }

    void Look(std::span<const ProcessId> pids, ProcessNameChanges& changes) override {
        if (m_update == 0 || !OpenProc()) {
            Update(changes);  // the first update reports every name: nothing to add to
            return;
        }
        for (const ProcessId pid : pids) {
            // The inode of a new one's /proc entry is left to the next listing (kUnknownInode); one not read as
            // ours before is read whole, as it may be another process under a reused pid.
            auto [it, isNew] = m_processes.try_emplace(pid);
            Process& process = it->second;
            if (isNew) {
                process.seen = m_update;
            }
            if (isNew || process.kind != Kind::Ours) {
                ReadNew(changes, pid, process);
            } else {
                Recheck(changes, pid, process);
            }
        }
    }

private:
    enum class Kind : std::uint8_t {
        Ours,     // a process of this user: its names count
        Foreign,  // another user's: nothing is read until the rotation looks at its owner again
        Gone,     // a kernel thread or a zombie: read again only in the rotation
    };

    struct Process {
        std::uint64_t inode = 0;
        std::uint32_t seen = 0;  // the update that last listed it
        Kind kind = Kind::Ours;
        bool wine = false;       // runs one of Wine's loaders
        bool readAgain = false;  // argv[0] was empty: read it at the next update
        ProcessId thread = 0;    // a live thread to read through while the main thread has ended, else 0
        std::string exe;         // the names it counts under (empty: none)
        std::string argv0;
    };

    const uid_t m_uid;
    int m_proc = -1;             // /proc, kept open between updates
    std::uint32_t m_update = 0;  // counts the updates
    std::unordered_map<ProcessId, Process> m_processes;
    std::size_t m_most = 0;                   // the most processes held since memory was last given back
    alignas(dirent64) char m_dirents[32768];  // getdents64 buffer of /proc
    alignas(dirent64) char m_tasks[4096];     // getdents64 buffer of one process's task directory
    std::string m_link;                       // readlink buffer
    std::string m_argv0;                      // argv[0] just read

    // Shrinks the table's buckets to what it holds now and hands the heap's free pages back to the system: the
    // nodes of the processes gone lie scattered through the heap, which the allocator does not return by itself.
    void GiveBackMemory() {
        m_processes.rehash(0);
#ifdef __GLIBC__
        malloc_trim(0);
#endif
        m_most = m_processes.size();
    }

    bool OpenProc() {
        if (m_proc >= 0) {
            if (lseek(m_proc, 0, SEEK_SET) == 0) {
                return true;
            }
            close(m_proc);
        }
        m_proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return m_proc >= 0;
    }

    void ReadDirectory(ProcessNameChanges& changes) {
        for (;;) {
            const long n = getdents64(m_proc, m_dirents, sizeof m_dirents);
            if (n <= 0) {
                return;  // the end, or an error: the processes listed so far are those that run
            }
            for (long offset = 0; offset < n;) {
                const auto* entry = reinterpret_cast<const dirent64*>(m_dirents + offset);
                offset += entry->d_reclen;
                if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') {
                    Visit(changes, static_cast<ProcessId>(std::strtoul(entry->d_name, nullptr, 10)), entry->d_ino);
                }
            }
        }
    }

    bool InRotation(ProcessId pid) const {
        return (pid + m_update) % kRotation == 0;
    }

    void Visit(ProcessNameChanges& changes, ProcessId pid, std::uint64_t inode) {
        auto [it, isNew] = m_processes.try_emplace(pid);
        Process& process = it->second;
        if (!isNew && process.inode != inode && process.inode != kUnknownInode) {
            SetNames(changes, pid, process, {}, {});  // the pid now belongs to another process
            process = Process{};
            isNew = true;
        }
        process.inode = inode;
        process.seen = m_update;
        if (isNew) {
            ReadNew(changes, pid, process);
            return;
        }
        switch (process.kind) {
            case Kind::Gone:
                // One readlinkat in the rotation: a main thread can be caught between its end and another
                // thread's exec taking its place.
                if (InRotation(pid)) {
                    ProcPath path(pid, 0);
                    std::string_view exe;
                    if (ReadExe(path, exe) == LinkRead::Read) {
                        ReadNew(changes, pid, process);
                    }
                }
                return;
            case Kind::Foreign:
                if (InRotation(pid)) {
                    ReadNew(changes, pid, process);  // its owner may have changed
                }
                return;
            case Kind::Ours:
                Recheck(changes, pid, process);
                return;
        }
    }

    // Reads a process seen for the first time: its owner, then its names.
    void ReadNew(ProcessNameChanges& changes, ProcessId pid, Process& process) {
        struct stat status {};
        char directory[32];
        std::snprintf(directory, sizeof directory, "%u", pid);
        if (fstatat(m_proc, directory, &status, 0) != 0) {
            process.kind = Kind::Gone;  // ended since the directory was read; its entry goes at the next update
            SetNames(changes, pid, process, {}, {});
            return;
        }
        if (status.st_uid != m_uid) {
            process.kind = Kind::Foreign;
            SetNames(changes, pid, process, {}, {});
            return;
        }
        process.kind = Kind::Ours;
        process.thread = 0;
        ReadNames(changes, pid, process, nullptr);
    }

    // One readlinkat of the exe link; argv[0] only when the process can have renamed itself.
    void Recheck(ProcessNameChanges& changes, ProcessId pid, Process& process) {
        ProcPath path(pid, process.thread);
        std::string_view exe;
        const LinkRead link = ReadExe(path, exe);
        if (link == LinkRead::Missing) {
            ReadNames(changes, pid, process, nullptr);  // ended, a zombie, or its main thread has ended
            return;
        }
        if (link == LinkRead::Read && exe != process.exe) {
            ReadNames(changes, pid, process, &exe);  // an exec
            return;
        }
        if (process.wine || process.readAgain || InRotation(pid)) {
            ReadNames(changes, pid, process, &exe);
        }
    }

    // Reads the names of a process of ours: its exe target (unless `knownExe` already holds it) and argv[0],
    // through a live thread when the main thread has ended.
    void ReadNames(ProcessNameChanges& changes, ProcessId pid, Process& process, const std::string_view* knownExe) {
        std::string_view exe;
        LinkRead link = LinkRead::Read;
        ProcPath path(pid, process.thread);
        if (knownExe != nullptr) {
            exe = *knownExe;
        } else {
            link = ReadExe(path, exe);
            if (link == LinkRead::Missing && process.thread != 0) {
                // The thread read through has ended; a thread that exec'd has become the main one.
                process.thread = 0;
                path = ProcPath(pid, 0);
                link = ReadExe(path, exe);
            }
            if (link == LinkRead::Missing) {
                process.thread = LiveThread(pid, exe);
                if (process.thread == 0) {
                    // A kernel thread, a zombie, or a process that has just ended: none of them runs a program.
                    process.kind = Kind::Gone;
                    SetNames(changes, pid, process, {}, {});
                    return;
                }
                path = ProcPath(pid, process.thread);
                link = LinkRead::Read;
            }
        }
        // exe points into m_link; keep it while argv[0] is read.
        const std::string exeText(exe);
        m_argv0.clear();
        const int fd = openat(m_proc, path.Of("cmdline"), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (!ReadUpToNul(fd, m_argv0, kArgv0Limit)) {
                m_argv0.clear();
            }
            close(fd);
        }
        // Wine names the program in argv[0] once, soon after the start; until then argv[0] names the loader.
        process.wine = IsWineLoader(exeText) && (m_argv0.empty() || IsWineLoader(m_argv0));
        process.readAgain = m_argv0.empty();
        SetNames(changes, pid, process, exeText, m_argv0 == exeText ? std::string_view() : std::string_view(m_argv0));
    }

    // Reads the target of the exe link at `path` into `exe` (without a " (deleted)" suffix).
    LinkRead ReadExe(ProcPath& path, std::string_view& exe) {
        for (;;) {
            const ssize_t n = readlinkat(m_proc, path.Of("exe"), m_link.data(), m_link.size());
            if (n < 0) {
                // ENOENT: a kernel thread, a zombie, an ended main thread or an ended process; EACCES: not ours
                return errno == EACCES || errno == EPERM ? LinkRead::Denied : LinkRead::Missing;
            }
            if (static_cast<std::size_t>(n) == m_link.size()) {
                m_link.resize(m_link.size() * 2);  // possibly cut short: read again with more room
                continue;
            }
            exe = std::string_view(m_link.data(), static_cast<std::size_t>(n));
            if (exe.ends_with(kDeletedSuffix)) {
                exe.remove_suffix(kDeletedSuffix.size());
            }
            return LinkRead::Read;
        }
    }

    // Returns a thread of `pid` other than the main one whose exe link reads (its target in `exe`), 0 when none.
    ProcessId LiveThread(ProcessId pid, std::string_view& exe) {
        char directory[32];
        std::snprintf(directory, sizeof directory, "%u/task", pid);
        const int tasks = openat(m_proc, directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (tasks < 0) {
            return 0;
        }
        ProcessId found = 0;
        for (long n; found == 0 && (n = getdents64(tasks, m_tasks, sizeof m_tasks)) > 0;) {
            for (long offset = 0; offset < n && found == 0;) {
                const auto* entry = reinterpret_cast<const dirent64*>(m_tasks + offset);
                offset += entry->d_reclen;
                if (entry->d_name[0] < '1' || entry->d_name[0] > '9') {
                    continue;
                }
                const auto tid = static_cast<ProcessId>(std::strtoul(entry->d_name, nullptr, 10));
                ProcPath path(pid, tid);
                if (tid != pid && ReadExe(path, exe) == LinkRead::Read) {
                    found = tid;
                }
            }
        }
        close(tasks);
        return found;
    }

    // Gives the process the names `exe` and `argv0` (empty: none), reporting what changed.
    static void SetNames(ProcessNameChanges& changes, ProcessId pid, Process& process, std::string_view exe,
                         std::string_view argv0) {
        if (process.exe == exe && process.argv0 == argv0) {
            return;
        }
        if (!process.exe.empty() && process.exe != exe && process.exe != argv0) {
            changes.NameRemoved(pid, process.exe);
        }
        if (!process.argv0.empty() && process.argv0 != exe && process.argv0 != argv0) {
            changes.NameRemoved(pid, process.argv0);
        }
        if (!exe.empty() && exe != process.exe && exe != process.argv0) {
            changes.NameAdded(pid, exe);
        }
        if (!argv0.empty() && argv0 != process.exe && argv0 != process.argv0) {
            changes.NameAdded(pid, argv0);
        }
        process.exe.assign(exe);
        process.argv0.assign(argv0);
    }
};

}  // namespace

std::unique_ptr<ProcessTable> OpenProcessTable() {
    return std::make_unique<LinuxProcessTable>();
}
