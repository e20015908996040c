// Sending bytes on a connected socket that the caller owns (a POSIX descriptor or a
// Windows Sockets handle, held in a std::intptr_t). Nothing here opens or closes a socket.
//
// POSIX: send with MSG_NOSIGNAL where the system has it, so a peer that has closed
// gives an error instead of SIGPIPE; interrupted calls are repeated.
// Windows: Winsock send with flags 0.
#pragma once

#include <cstdint>

namespace trellis {

// One send of up to `count` bytes: answers the bytes the system took (possibly fewer
// than `count`), or -1 when the send failed.
std::int32_t SendOnSocket(std::intptr_t socket, const void* data, std::int32_t count) noexcept;

}  // namespace trellis
