// SendOnSocket on Windows: one Winsock send with flags 0 on the caller's connected
// socket; see Socket.h. Winsock is started by whoever made the socket.
#include <winsock2.h>

#include "trellis/platform/detail/Socket.h"

namespace trellis {

std::int32_t SendOnSocket(std::intptr_t socket, const void* data, std::int32_t count) noexcept {
  if (count < 0) return -1;
  const int sent = ::send(static_cast<SOCKET>(socket), static_cast<const char*>(data), count, 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

}  // namespace trellis
