// TPlatformFile on Windows: replacing a longer file on commit and only then, unshared
// while open, sizes and truncation, and the error that names the full path and the
// reason.
#ifdef _WIN32
#include "platform/File.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace trellis {
namespace {

namespace fs = std::filesystem;

class FileWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("trellis-file-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(Dir);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(Dir, ignored);
  }
  std::string PathOf(const char* name) const { return (Dir / name).string(); }
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path Dir;
};

TEST_F(FileWindows, ReplacesALongerFileAndWritesWhatItIsGiven) {
  const std::string path = PathOf("out.json");
  std::ofstream(path, std::ios::binary) << "a much longer earlier text";
  {
    TPlatformFile file(path);
    EXPECT_EQ(file.Size(), 0);
    EXPECT_EQ(file.Write("null", 4), 4);
    EXPECT_EQ(file.Write("", 0), 0);
    EXPECT_EQ(file.Size(), 4);
    EXPECT_TRUE(file.Commit());
  }
  EXPECT_EQ(Contents(path), "null");
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);
}

TEST_F(FileWindows, SetSizeCutsAndExtendsAndKeepsThePositionInside) {
  const std::string path = PathOf("sized.json");
  {
    TPlatformFile file(path);
    ASSERT_EQ(file.Write("abcdef", 6), 6);
    EXPECT_TRUE(file.SetSize(2));  // the position moves back to the new end
    EXPECT_EQ(file.Write("X", 1), 1);
    EXPECT_TRUE(file.SetSize(5));  // the position (3) stays
    EXPECT_EQ(file.Write("Y", 1), 1);
    EXPECT_EQ(file.Size(), 5);
    EXPECT_FALSE(file.SetSize(-1));
    EXPECT_EQ(file.Size(), 5);
    EXPECT_TRUE(file.Commit());
  }
  EXPECT_EQ(Contents(path), std::string("abXY\0", 5));
}

TEST_F(FileWindows, IsNotSharedWhileOpen) {
  const std::string path = PathOf("held.json");
  TPlatformFile file(path);
  EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_THROW(TPlatformFile second(path), std::system_error);
}

TEST_F(FileWindows, AFileThatCannotBeCreatedNamesItsFullPathAndTheReason) {
  const std::string missingDir = PathOf("missing");
  const fs::path previous = fs::current_path();
  fs::current_path(Dir);  // so that a relative name resolves inside Dir
  for (const std::string& name : {missingDir + "\\out.json", std::string("missing\\out.json")}) {
    try {
      TPlatformFile file(name);
      ADD_FAILURE() << name << " was created";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), ERROR_PATH_NOT_FOUND) << error.what();
      const std::string what = error.what();
      EXPECT_NE(what.find("cannot create file \"" + missingDir + "\\out.json\": "), std::string::npos) << what;
      EXPECT_GT(what.size(), what.find("\": ") + 3) << "no reason in: " << what;
    }
  }
  fs::current_path(previous);
}

// Without a commit the file keeps what it had, and a new name is removed again.
TEST_F(FileWindows, WithoutACommitTheFileIsAsItWas) {
  const std::string path = PathOf("kept.json");
  std::ofstream(path, std::ios::binary) << "old";
  {
    TPlatformFile file(path);
    EXPECT_EQ(file.Write("new", 3), 3);
  }
  {
    TPlatformFile file(PathOf("new.json"));
    EXPECT_EQ(file.Write("new", 3), 3);
  }
  EXPECT_EQ(Contents(path), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);
}

// The system would read the name up to its zero byte, a different file.
TEST_F(FileWindows, ANameHoldingAZeroByteIsRefusedWithItsPath) {
  try {
    TPlatformFile file(PathOf("a.json") + std::string(1, '\0') + ".bak");
    ADD_FAILURE() << "a name with a zero byte was created";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ERROR_INVALID_NAME) << error.what();
    const std::string what = error.what();
    EXPECT_NE(what.find("cannot create file \"" + PathOf("a.json") + "\\0.bak\": "), std::string::npos) << what;
  }
  EXPECT_FALSE(fs::exists(PathOf("a.json")));
}

}  // namespace
}  // namespace trellis
#endif
