// SendOnSocket on Windows: one Winsock send on a connected loopback socket, and -1
// for a socket that is not one or a count that is not a size.
#ifdef _WIN32
#include "platform/Socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <string>

namespace trellis {
namespace {

// A connected pair of loopback TCP sockets.
class SocketWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    Started = true;
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(listener, INVALID_SOCKET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    Sender = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(connect(Sender, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    Receiver = accept(listener, nullptr, nullptr);
    closesocket(listener);
    ASSERT_NE(Receiver, INVALID_SOCKET);
  }
  void TearDown() override {
    if (Sender != INVALID_SOCKET) closesocket(Sender);
    if (Receiver != INVALID_SOCKET) closesocket(Receiver);
    if (Started) WSACleanup();
  }
  std::string Receive(int count) {
    std::string bytes(static_cast<std::size_t>(count), '\0');
    int got = 0;
    while (got < count) {
      const int result = recv(Receiver, bytes.data() + got, count - got, 0);
      if (result <= 0) break;
      got += result;
    }
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
  }

  bool Started = false;
  SOCKET Sender = INVALID_SOCKET;
  SOCKET Receiver = INVALID_SOCKET;
};

TEST_F(SocketWindows, SendsTheBytesAsGiven) {
  const std::intptr_t handle = static_cast<std::intptr_t>(Sender);
  EXPECT_EQ(SendOnSocket(handle, "{\"a\":\x2D}", 7), 7);
  EXPECT_EQ(SendOnSocket(handle, "", 0), 0);
  EXPECT_EQ(Receive(7), "{\"a\":\x2D}");
}

TEST_F(SocketWindows, FailuresAnswerMinusOne) {
  EXPECT_EQ(SendOnSocket(static_cast<std::intptr_t>(Sender), "x", -1), -1);
  const SOCKET unconnected = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_EQ(SendOnSocket(static_cast<std::intptr_t>(unconnected), "x", 1), -1);
  closesocket(unconnected);
  EXPECT_EQ(SendOnSocket(static_cast<std::intptr_t>(INVALID_SOCKET), "x", 1), -1);
}

}  // namespace
}  // namespace trellis
#endif
