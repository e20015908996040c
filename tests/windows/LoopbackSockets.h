// TLoopbackSockets: Winsock started and a connected pair of loopback TCP sockets for
// one test, closed again when it ends. Sender is what the code under test writes to;
// Receive reads back what arrived.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <string>

namespace trellis::testing {

class TLoopbackSockets : public ::testing::Test {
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
    const bool listening = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           listen(listener, 1) == 0 &&
                           getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (listening) {
      Sender = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      if (connect(Sender, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        Receiver = accept(listener, nullptr, nullptr);
    }
    closesocket(listener);
    ASSERT_NE(Receiver, INVALID_SOCKET) << "no loopback connection, error " << WSAGetLastError();
  }
  void TearDown() override {
    if (Sender != INVALID_SOCKET) closesocket(Sender);
    if (Receiver != INVALID_SOCKET) closesocket(Receiver);
    if (Started) WSACleanup();
  }

  std::intptr_t SenderHandle() const { return static_cast<std::intptr_t>(Sender); }

  // Reads until `count` bytes have arrived or the connection ends.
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

}  // namespace trellis::testing
