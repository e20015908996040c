// TPlatformFile on POSIX against what others can do in a directory they may write:
// swap the name for a link or another file while a save writes, plant temporary
// names, take a new name first, move the directory away; and a save killed part way.
// Each attack is made at the moment it matters, between opening the file and the
// commit, where a save writes its text.
#include "platform/File.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"

namespace trellis {
namespace {

namespace fs = std::filesystem;

class FilePosix : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("trellis-file-" + std::to_string(::getpid()));
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }

  static std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void Put(const fs::path& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  static mode_t ModeOf(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
  }
  // The names in a directory, temporary files included.
  static std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Commits `file` and answers the error it raised: 0 when it raised none.
  static int CommitError(TPlatformFile& file, const fs::path& shown) {
    try {
      EXPECT_TRUE(file.Commit());
      return 0;
    } catch (const std::system_error& error) {
      EXPECT_NE(std::string(error.what()).find("file \"" + shown.string() + "\" changed during the save"),
                std::string::npos)
          << error.what();
      return error.code().value();
    }
  }

  fs::path Dir;
};

// Between opening and committing, the name is made to lead elsewhere: to a link to
// another file (which the old save then overwrote, with the saved file's mode), to
// another file moved in place (whose own save the old save then discarded), or to
// nothing. The save refuses to commit and leaves whatever is there, and the other
// file, as they are.
TEST_F(FilePosix, ASaveWhoseNameChangedWhileItWroteIsRefusedAndTouchesNothing) {
  const fs::path name = Dir / "shared.json";
  const fs::path victim = Dir / "victim.json";
  const struct {
    const char* What;
    std::function<void()> Swap;
    std::string After;  // what the name holds after the refused commit
  } cases[] = {
      {"a link to another file",
       [&] {
         fs::remove(name);
         fs::create_symlink(victim, name);
       },
       "victim's text"},
      {"another file moved over it, saved by a second save meanwhile",
       [&] {
         Put(Dir / "other.json", "other", 0644);
         fs::rename(Dir / "other.json", name);
         TPlatformFile second(name.string());  // the lock was on the file moved away
         ASSERT_EQ(second.Write("second", 6), 6);
         ASSERT_TRUE(second.Commit());
       },
       "second"},
      {"nothing", [&] { fs::remove(name); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Put(name, "old", 0600);
    Put(victim, "victim's text", 0644);
    TPlatformFile file(name.string());
    ASSERT_EQ(file.Write("saved", 5), 5);
    c.Swap();
    EXPECT_EQ(CommitError(file, name), ESTALE);
    EXPECT_EQ(Contents(victim), "victim's text");
    EXPECT_EQ(ModeOf(victim), 0644u);
    EXPECT_EQ(Contents(name), c.After);
    fs::remove(name);
    fs::remove(victim);
  }
  EXPECT_EQ(Listing(Dir), std::vector<std::string>{});
}

// A new name that someone else takes while the save writes (a file, or a link to
// another file) is left to them.
TEST_F(FilePosix, ANewNameTakenWhileTheSaveWroteIsLeftToWhoTookIt) {
  const fs::path name = Dir / "new.json";
  const fs::path victim = Dir / "victim.json";
  for (const bool asLink : {false, true}) {
    SCOPED_TRACE(asLink ? "a link" : "a file");
    Put(victim, "victim's text", 0644);
    TPlatformFile file(name.string());
    EXPECT_FALSE(fs::exists(name)) << "a new name exists before the commit";
    ASSERT_EQ(file.Write("saved", 5), 5);
    if (asLink) {
      fs::create_symlink(victim, name);
    } else {
      Put(name, "planted", 0644);
    }
    EXPECT_EQ(CommitError(file, name), ESTALE);
    EXPECT_EQ(Contents(name), asLink ? "victim's text" : "planted");
    EXPECT_EQ(Contents(victim), "victim's text");
    fs::remove(name);
    fs::remove(victim);
  }
  // Two saves to one new name: the first to commit has it, the second says so.
  {
    TPlatformFile first(name.string());
    TPlatformFile second(name.string());
    ASSERT_EQ(first.Write("first", 5), 5);
    ASSERT_EQ(second.Write("second", 6), 6);
    EXPECT_TRUE(first.Commit());
    EXPECT_EQ(CommitError(second, name), ESTALE);
  }
  EXPECT_EQ(Contents(name), "first");
  EXPECT_EQ(Listing(Dir), std::vector<std::string>{"new.json"});
}

// The directory reached when the save opened the file is where the text goes: a
// directory of the name moved away and replaced by a link elsewhere redirects
// nothing, and a link to the file is resolved once, at the start.
TEST_F(FilePosix, TheTextGoesToTheDirectoryTheNameLedToWhenOpened) {
  fs::create_directories(Dir / "shared");
  fs::create_directories(Dir / "elsewhere");
  Put(Dir / "shared" / "out.json", "old", 0640);
  Put(Dir / "elsewhere" / "out.json", "elsewhere", 0644);
  {
    TPlatformFile file((Dir / "shared" / "out.json").string());
    ASSERT_EQ(file.Write("saved", 5), 5);
    fs::rename(Dir / "shared", Dir / "moved");
    fs::create_directory_symlink(Dir / "elsewhere", Dir / "shared");
    EXPECT_TRUE(file.Commit());
  }
  EXPECT_EQ(Contents(Dir / "moved" / "out.json"), "saved");
  EXPECT_EQ(ModeOf(Dir / "moved" / "out.json"), 0640u);
  EXPECT_EQ(Contents(Dir / "elsewhere" / "out.json"), "elsewhere");
  EXPECT_EQ(Listing(Dir / "moved"), std::vector<std::string>{"out.json"});

  // A link of a link, relative and absolute, is followed to the file; the links stay.
  Put(Dir / "file.json", "old", 0600);
  fs::create_symlink(Dir / "file.json", Dir / "absolute.json");
  fs::create_symlink("absolute.json", Dir / "relative.json");
  {
    TPlatformFile file((Dir / "relative.json").string());
    ASSERT_EQ(file.Write("linked", 6), 6);
    EXPECT_TRUE(file.Commit());
  }
  EXPECT_EQ(Contents(Dir / "file.json"), "linked");
  EXPECT_EQ(ModeOf(Dir / "file.json"), 0600u);
  EXPECT_TRUE(fs::is_symlink(Dir / "relative.json"));
  EXPECT_TRUE(fs::is_symlink(Dir / "absolute.json"));
}

// A link that leads to no file is refused: creating a file where a planted link
// points is what it would be there for.
TEST_F(FilePosix, ALinkToNoFileIsRefused) {
  fs::create_symlink(Dir / "missing.json", Dir / "dangling.json");
  try {
    TPlatformFile file((Dir / "dangling.json").string());
    ADD_FAILURE() << "a dangling link was opened";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOENT) << error.what();
  }
  EXPECT_FALSE(fs::exists(Dir / "missing.json"));
  EXPECT_EQ(Listing(Dir), std::vector<std::string>{"dangling.json"});
}

// Temporary names carry 64 random bits: names planted ahead in any fixed scheme
// block nothing, and no two saves share one.
TEST_F(FilePosix, TemporaryNamesCannotBeGuessed) {
  const fs::path name = Dir / "out.json";
  for (int serial = 0; serial < 100; ++serial)
    Put(Dir /
            ("." + name.filename().string() + "." + std::to_string(::getpid()) + "." + std::to_string(serial) + ".tmp"),
        "planted", 0644);
  const std::vector<std::string> planted = Listing(Dir);
  const std::regex temporary(R"(\.out\.json\.[0-9a-f]{16}\.tmp)");
  std::vector<std::string> made;
  for (int save = 0; save < 2; ++save) {
    TPlatformFile file(name.string());
    for (const std::string& entry : Listing(Dir))
      if (entry != "out.json" && !std::binary_search(planted.begin(), planted.end(), entry)) made.push_back(entry);
    ASSERT_EQ(file.Write("saved", 5), 5);
    EXPECT_TRUE(file.Commit());
  }
  ASSERT_EQ(made.size(), 2u);
  for (const std::string& entry : made) EXPECT_TRUE(std::regex_match(entry, temporary)) << entry;
  EXPECT_NE(made[0], made[1]);
  EXPECT_EQ(Contents(name), "saved");
  EXPECT_EQ(Listing(Dir).size(), planted.size() + 1);
}

// A new name's file gets the mode any new file gets: 0666 less the umask.
TEST_F(FilePosix, ANewNameGetsTheModeOfAnyNewFile) {
  const mode_t mask = ::umask(027);
  {
    TPlatformFile file((Dir / "new.json").string());
    EXPECT_TRUE(file.Commit());
  }
  ::umask(mask);
  EXPECT_EQ(ModeOf(Dir / "new.json"), 0640u);
}

// A save killed part way leaves the old text, or under a new name no file at all:
// once at the point where it has written half its text, then at times spread over
// whole saves of a large tree, where the name holds nothing or the whole text.
TEST_F(FilePosix, ASaveKilledPartWayLeavesTheOldTextOrNoFile) {
  const fs::path existing = Dir / "old.json";
  const fs::path created = Dir / "new.json";
  for (const fs::path& name : {existing, created}) {
    if (name == existing) Put(name, "old", 0644);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      TPlatformFile file(name.string());
      file.Write("half of the", 11);
      [[maybe_unused]] const ssize_t told = ::write(ready[1], "x", 1);
      ::pause();
      _exit(0);
    }
    char told = 0;
    ASSERT_EQ(::read(ready[0], &told, 1), 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(fs::exists(name), name == existing);
    if (name == existing) {
      EXPECT_EQ(Contents(name), "old");
    }
  }

  TJsonRef large = NewArray();
  for (int i = 0; i < 20000; ++i) large->ToArray()->AppendElement(NewInteger(1000000 + i));
  const std::u16string units = large->ToJsonText(false, true);
  const std::string text(units.begin(), units.end());
  constexpr int Kills = 40;
  int whole = 0;
  for (int kill = 0; kill < Kills; ++kill) {
    fs::remove(created);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) _exit(large->SaveToFile(created.string(), false, true) > 0 ? 0 : 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(kill));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (fs::exists(created)) {
      EXPECT_EQ(Contents(created), text) << "after kill " << kill;
      ++whole;
    }
  }
  RecordProperty("kills_leaving_the_whole_text", whole);
}

}  // namespace
}  // namespace trellis
