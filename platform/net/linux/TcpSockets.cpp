/*
 * Finds sockets by walking the process's own descriptor table and querying the kernel; no state is
 * kept, so a returned number can be closed or reused before its next use.
 */
#include "platform/net/linux/TcpSockets.h"

#include <dirent.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdlib>
#include <string>

std::vector<int> OpenTcpSockets() {
    std::vector<int> sockets;
    DIR* fds = ::opendir("/proc/self/fd");
    // An unreadable directory gives the same empty result as no sockets.
    if (fds == nullptr) {
        return sockets;
    }
    // The listing includes the directory stream's own descriptor.
    const int own = ::dirfd(fds);
    while (const dirent* entry = ::readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        struct stat info {};
        if (entry->d_name[0] == '.' || *end != '\0' || fd == own || ::fstat(int(fd), &info) != 0 ||
            !S_ISSOCK(info.st_mode)) {
            continue;
        }
        int type = 0;
        socklen_t typeSize = sizeof type;
        sockaddr_storage address{};
        socklen_t addressSize = sizeof address;
        // Unix-domain sockets can be SOCK_STREAM too, so the address family decides.
        if (::getsockopt(int(fd), SOL_SOCKET, SO_TYPE, &type, &typeSize) == 0 && type == SOCK_STREAM &&
            ::getsockname(int(fd), reinterpret_cast<sockaddr*>(&address), &addressSize) == 0 &&
            (address.ss_family == AF_INET || address.ss_family == AF_INET6)) {
            sockets.push_back(int(fd));
        }
    }
    ::closedir(fds);
    return sockets;
}

std::optional<std::uint64_t> BytesReceived(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    // An older kernel fills a shorter tcp_info and lowers size; unchecked, the absent counter
    // would read as zero.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
        return std::nullopt;
    }
    return info.tcpi_bytes_received;
}

// The descriptor stays open, so its owner must still close it.
void ShutDownTcpSocket(int fd) {
    ::shutdown(fd, SHUT_RDWR);
}
