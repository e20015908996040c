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
  std::ofstream(path, std::ios::binary) << "old";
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

// Commits `file` and answers the error it raised: 0 when it raised none.
DWORD CommitError(TPlatformFile& file, const std::string& shown) {
  try {
    EXPECT_TRUE(file.Commit());
    return 0;
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find("file \"" + shown + "\" changed during the save"), std::string::npos)
        << error.what();
    return static_cast<DWORD>(error.code().value());
  }
}

// A new name is not created before the commit. If someone else takes it, or moves
// another file in place of the one held while the save wrote, the commit refuses
// and leaves what is there; no temporary file stays.
TEST_F(FileWindows, ANameThatChangedWhileTheSaveWroteIsLeftAsItIs) {
  const std::string name = PathOf("shared.json");
  {
    TPlatformFile file(name);
    EXPECT_FALSE(fs::exists(name)) << "a new name exists before the commit";
    ASSERT_EQ(file.Write("saved", 5), 5);
    std::ofstream(name, std::ios::binary) << "planted";
    EXPECT_EQ(CommitError(file, name), static_cast<DWORD>(ERROR_FILE_INVALID));
  }
  EXPECT_EQ(Contents(name), "planted");
  {
    TPlatformFile file(name);
    ASSERT_EQ(file.Write("saved", 5), 5);
    // Held unshared, the file cannot be moved away while the save writes.
    std::ofstream(PathOf("other.json"), std::ios::binary) << "other";
    EXPECT_FALSE(MoveFileExA(PathOf("other.json").c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_TRUE(file.Commit());
  }
  EXPECT_EQ(Contents(name), "saved");
  fs::remove(PathOf("other.json"));
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);
}

// The directory the save writes into is held: it cannot be renamed away meanwhile.
TEST_F(FileWindows, TheDirectoryIsHeldWhileTheSaveWrites) {
  fs::create_directories(Dir / "shared");
  const std::string name = (Dir / "shared" / "out.json").string();
  TPlatformFile file(name);
  EXPECT_FALSE(MoveFileExA((Dir / "shared").string().c_str(), (Dir / "moved").string().c_str(), 0));
  ASSERT_EQ(file.Write("saved", 5), 5);
  EXPECT_TRUE(file.Commit());
  EXPECT_EQ(Contents(name), "saved");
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
