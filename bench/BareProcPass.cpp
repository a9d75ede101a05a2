/*
 * Lists /proc with getdents64 and, for each numeric entry, adds up the bytes of its exe link
 * target and its first argument. The paths are relative to the /proc descriptor, which the
 * constructor opens, each Run rewinds and the destructor closes.
 */
#include "bench/BareProcPass.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace {

// Reads what process `pid` contributes: its exe link target and the first read of its cmdline, cut at the
// first NUL. Returns the byte count of both.
std::size_t ReadProcess(int proc, const char* pid) {
    char path[64];
    const std::size_t pidLength = std::strlen(pid);
    // sizeof counts the NUL, so "/cmdline" takes 9 bytes and a pid of up to 55 characters fits;
    // "/exe" then fits as well.
    if (pidLength + sizeof "/cmdline" > sizeof path) {
        return 0;
    }
    std::memcpy(path, pid, pidLength);

    char buffer[4096];
    std::size_t bytes = 0;
    std::memcpy(path + pidLength, "/exe", sizeof "/exe");
    const ssize_t link = readlinkat(proc, path, buffer, sizeof buffer);
    // The link cannot be read for a process that has just ended, for example; it then adds
    // nothing.
    if (link > 0) {
        bytes += static_cast<std::size_t>(link);
    }

    std::memcpy(path + pidLength, "/cmdline", sizeof "/cmdline");
    const int fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // NUL separates the arguments: "sh\0-c\0" adds 2.
            const void* nul = std::memchr(buffer, '\0', static_cast<std::size_t>(n));
            bytes += nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - buffer)
                                    : static_cast<std::size_t>(n);
        }
        close(fd);
    }
    return bytes;
}

}  // namespace

BareProcPass::BareProcPass() {
    m_proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

BareProcPass::~BareProcPass() {
    if (m_proc >= 0) {
        close(m_proc);
    }
}

std::size_t BareProcPass::Run() {
    m_processes = 0;
    // Without the rewind, a second Run would start at the directory's end and find no processes.
    if (m_proc < 0 || lseek(m_proc, 0, SEEK_SET) != 0) {
        return 0;
    }
    std::size_t bytes = 0;
    for (;;) {
        const ssize_t n = getdents64(m_proc, m_dirents, sizeof m_dirents);
        if (n <= 0) {
            return bytes;
        }
        for (ssize_t offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(m_dirents + offset);
            offset += entry->d_reclen;
            // Pids never start with 0, and entries such as "self" start with a letter.
            if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') {
                bytes += ReadProcess(m_proc, entry->d_name);
                ++m_processes;
            }
        }
    }
}
