#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// What the kernel tells of this process's TCP connections, for a transport that does not own its sockets (Qt
// Network's live in its own thread): which are open, how many bytes each has received, and a way to end one.

// Returns the descriptors of this process's open TCP sockets (IPv4 and IPv6).
std::vector<int> OpenTcpSockets();

// Returns the bytes TCP socket `fd` has received so far, as the kernel counts them; nothing when it cannot tell.
std::optional<std::uint64_t> BytesReceived(int fd);

// Shuts TCP socket `fd` down both ways: whoever reads it sees its end at once, and the peer sees it closed.
void ShutDownTcpSocket(int fd);
