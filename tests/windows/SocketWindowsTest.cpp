// SendOnSocket on Windows: one Winsock send on a connected loopback socket, and -1
// for a socket that is not one or a count that is not a size.
#ifdef _WIN32
#include "trellis/platform/detail/Socket.h"

#include "windows/LoopbackSockets.h"

namespace trellis {
namespace {

using SocketWindows = testing::TLoopbackSockets;

TEST_F(SocketWindows, SendsTheBytesAsGiven) {
  EXPECT_EQ(SendOnSocket(SenderHandle(), "{\"a\":\x2D}", 7), 7);
  EXPECT_EQ(SendOnSocket(SenderHandle(), "", 0), 0);
  EXPECT_EQ(Receive(7), "{\"a\":\x2D}");
}

TEST_F(SocketWindows, FailuresAnswerMinusOne) {
  EXPECT_EQ(SendOnSocket(SenderHandle(), "x", -1), -1);
  const SOCKET unconnected = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_EQ(SendOnSocket(static_cast<std::intptr_t>(unconnected), "x", 1), -1);
  closesocket(unconnected);
  EXPECT_EQ(SendOnSocket(static_cast<std::intptr_t>(INVALID_SOCKET), "x", 1), -1);
}

}  // namespace
}  // namespace trellis
#endif
