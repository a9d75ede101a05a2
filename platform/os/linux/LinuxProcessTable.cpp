// The process table on Linux: one pass over /proc per snapshot.
//
// Each process gives the target of its exe link (the binary it runs) and its argv[0] (what it calls itself;
// programs under Wine show their Windows path there). The snapshot runs once a second for the whole life of
// the program, so it keeps its buffers and works with raw system calls relative to one /proc descriptor.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/os/ProcessTable.h"

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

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
            out.append(chunk, static_cast<const char*>(nul) - chunk);
            return true;
        }
        out.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

class LinuxProcessTable final : public ProcessTable {
public:
    LinuxProcessTable() { m_link.resize(4096); }

    ~LinuxProcessTable() override {
        if (m_proc >= 0) {
            close(m_proc);
        }
    }

    LinuxProcessTable(const LinuxProcessTable&) = delete;
    LinuxProcessTable& operator=(const LinuxProcessTable&) = delete;

    void Snapshot(std::vector<std::string>& names) override {
        m_used = 0;
        if (OpenProc()) {
            ReadAll(names);
        }
        names.resize(m_used);
    }

private:
    int m_proc = -1;                          // /proc, kept open between snapshots
    alignas(dirent64) char m_dirents[32768];  // getdents64 buffer
    std::string m_link;                       // readlink buffer
    std::string m_argv0;                      // argv[0] of the process at hand
    std::size_t m_used = 0;                   // names filled in this snapshot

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

    // Stores one name, reusing the storage of the slot from the last snapshot.
    void Push(std::vector<std::string>& names, std::string_view name) {
        if (m_used < names.size()) {
            names[m_used].assign(name);
        } else {
            names.emplace_back(name);
        }
        ++m_used;
    }

    void ReadAll(std::vector<std::string>& names) {
        for (;;) {
            const long n = getdents64(m_proc, m_dirents, sizeof m_dirents);
            if (n <= 0) {
                return;  // the end, or an error: what was read so far is the snapshot
            }
            for (long offset = 0; offset < n;) {
                const auto* entry = reinterpret_cast<const dirent64*>(m_dirents + offset);
                offset += entry->d_reclen;
                if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') {
                    AddProcess(names, entry->d_name);
                }
            }
        }
    }

    // Adds the names of the process whose /proc entry is `pid`; a process that is gone or unreadable
    // adds nothing, one whose exe link is hidden (another user's) adds its argv[0] only.
    void AddProcess(std::vector<std::string>& names, const char* pid) {
        char path[64];
        const std::size_t pidLength = std::strlen(pid);
        if (pidLength + sizeof "/cmdline" > sizeof path) {
            return;
        }
        std::memcpy(path, pid, pidLength);

        std::string_view exe;
        std::memcpy(path + pidLength, "/exe", sizeof "/exe");
        for (;;) {
            const ssize_t n = readlinkat(m_proc, path, m_link.data(), m_link.size());
            if (n < 0) {
                break;  // a kernel thread, a zombie, a process that has ended, or not ours to read
            }
            if (static_cast<std::size_t>(n) == m_link.size()) {
                m_link.resize(m_link.size() * 2);  // possibly cut short: read again with more room
                continue;
            }
            exe = std::string_view(m_link.data(), static_cast<std::size_t>(n));
            if (exe.ends_with(kDeletedSuffix)) {
                exe.remove_suffix(kDeletedSuffix.size());
            }
            break;
        }

        m_argv0.clear();
        std::memcpy(path + pidLength, "/cmdline", sizeof "/cmdline");
        const int fd = openat(m_proc, path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (!ReadUpToNul(fd, m_argv0, 65536)) {
                m_argv0.clear();
            }
            close(fd);
        }

        if (!exe.empty()) {
            Push(names, exe);
        }
        if (!m_argv0.empty() && m_argv0 != exe) {
            Push(names, m_argv0);
        }
    }
};

}  // namespace

std::unique_ptr<ProcessTable> OpenProcessTable() {
    return std::make_unique<LinuxProcessTable>();
}
