// SendOnSocket on POSIX: send(2), without SIGPIPE; see Socket.h.
#include "trellis/platform/detail/Socket.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>

namespace trellis {

std::int32_t SendOnSocket(std::intptr_t socket, const void* data, std::int32_t count) noexcept {
#ifdef MSG_NOSIGNAL
  constexpr int Flags = MSG_NOSIGNAL;
#else
  constexpr int Flags = 0;
#endif
  for (;;) {
    const ssize_t sent = ::send(static_cast<int>(socket), data, static_cast<std::size_t>(count), Flags);
    if (sent >= 0) return static_cast<std::int32_t>(sent);
    // EINTR means a signal arrived before any byte was taken, so repeating the same call sends
    // nothing twice; any other error ends the loop, with errno still set.
    if (errno != EINTR) return -1;
  }
}

}  // namespace trellis
