// The save operations over the Windows seams: SaveToFile through CreateFileA (byte
// forms, replacing a longer file, the error for a file held open elsewhere) and
// SaveToSocket through Winsock on a loopback connection.
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "windows/LoopbackSockets.h"

namespace trellis {
namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SaveToFileWindows, WritesTheByteFormOfTheEscapeSwitchOverALongerFile) {
  const fs::path path = fs::temp_directory_path() / ("trellis-save-" + std::to_string(GetCurrentProcessId()));
  const struct {
    bool Escape;
    std::string Bytes;
  } cases[] = {{true, "null"}, {false, std::string("n\0u\0l\0l\0", 8)}};
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::binary) << "an earlier, much longer text";
    EXPECT_EQ(NewNull()->SaveToFile(path.string(), false, c.Escape), static_cast<std::int32_t>(c.Bytes.size()));
    EXPECT_EQ(Contents(path), c.Bytes);
  }
  fs::remove(path);
}

// A tree too deep to write fails the save, and the file keeps what it had.
TEST(SaveToFileWindows, AFailedSaveKeepsTheOldFile) {
  const fs::path path = fs::temp_directory_path() / ("trellis-kept-" + std::to_string(GetCurrentProcessId()));
  std::ofstream(path, std::ios::binary) << "old content";
  TJsonRef deep = NewInteger(1);
  for (int i = 0; i < 1100; ++i) {
    TJsonRef outer = NewArray();
    outer->ToArray()->AppendElement(deep);
    deep = outer;
  }
  EXPECT_EQ(deep->SaveToFile(path.string(), false, true), 0);
  EXPECT_EQ(Contents(path), "old content");
  fs::remove(path);
}

// A device has no size: the answer is the number of bytes written to it.
TEST(SaveToFileWindows, WritesToADevice) { EXPECT_EQ(NewNull()->SaveToFile("NUL", false, false), 8); }

TEST(SaveToFileWindows, AFileHeldOpenElsewhereRaisesTheErrorWithItsPath) {
  const fs::path path = fs::temp_directory_path() / ("trellis-held-" + std::to_string(GetCurrentProcessId()));
  const HANDLE held = CreateFileA(path.string().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  try {
    NewNull()->SaveToFile(path.string(), false, true);
    ADD_FAILURE() << "saved over a file held open";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ERROR_SHARING_VIOLATION) << error.what();
    EXPECT_NE(std::string(error.what()).find("\"" + path.string() + "\""), std::string::npos) << error.what();
  }
  CloseHandle(held);
  fs::remove(path);
}

using SaveToSocketWindows = testing::TLoopbackSockets;

TEST_F(SaveToSocketWindows, SendsTheEightBitText) {
  TJsonRef object = NewObject();
  object->ToTable()->PutMember(u"s", NewString(u"\u00e9\u4e2d"));
  const std::string text = "{\"s\":\"\xE9\\u4e2d\"}";  // escape off: bytes up to 255 as they are
  EXPECT_EQ(object->SaveToSocket(SenderHandle(), false, false), static_cast<std::int32_t>(text.size()));
  EXPECT_EQ(Receive(static_cast<int>(text.size())), text);
}

TEST_F(SaveToSocketWindows, ASocketThatIsNotOneAnswersZero) {
  EXPECT_EQ(NewNull()->SaveToSocket(static_cast<std::intptr_t>(INVALID_SOCKET), false, true), 0);
}

}  // namespace
}  // namespace trellis
#endif
