// The save operations and their writers: byte forms, appending, failures in any
// write (the caller's stream keeps what it had), files created anew or refused
// with the path and the reason, sockets with short sends and closed peers, and
// MeasureText against the written text over the conformance corpus.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/MemoryStream.h"
#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/Utf8.h"
#include "trellis/reading/Reader.h"
#include "trellis/writing/JsonWriterString.h"
#include "trellis/writing/detail/FileStream.h"
#include "trellis/writing/detail/StreamWriters.h"

namespace trellis {
namespace {

namespace fs = std::filesystem;
using testing_support::TMemoryStream;

std::u16string Text(const TJsonRef& value, bool indent, bool escape) {
  TJsonWriterString sink;
  value->WriteTo(sink, indent, escape, 0);
  return sink.CopyText();
}

std::string Bytes(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TJsonRef SmallDocument() {
  TJsonRef object = NewObject();
  object->ToTable()->PutMember(u"name", NewString(u"caf\u00e9 \u4e2d/"));
  TJsonRef list = NewArray();
  list->ToArray()->AppendElement(NewInteger(-7));
  list->ToArray()->AppendElement(NewDouble(0.25));
  object->ToTable()->PutMember(u"list", list);
  return object;
}

TEST(SaveToStream, ByteForms) {
  TMemoryStream ansi;
  EXPECT_EQ(NewNull()->SaveToStream(ansi, false, true), 4);
  EXPECT_EQ(ansi.View(), "null");
  TMemoryStream wide;
  EXPECT_EQ(NewNull()->SaveToStream(wide, false, false), 8);
  EXPECT_EQ(wide.View(), std::string_view("n\0u\0l\0l\0", 8));

  // Escape off keeps every unit: the bytes are the UTF-16 units, little-endian.
  const TJsonRef document = SmallDocument();
  TMemoryStream units;
  const std::u16string text = Text(document, true, false);
  ASSERT_EQ(document->SaveToStream(units, true, false), static_cast<std::int32_t>(2 * text.size()));
  EXPECT_EQ(std::memcmp(units.Content().data(), text.data(), 2 * text.size()), 0);

  // A run longer than the narrowing buffer on the stack goes through the heap.
  TMemoryStream longRun;
  const std::string letters(3000, 'a');
  EXPECT_EQ(NewString(std::u16string(letters.begin(), letters.end()))->SaveToStream(longRun, false, true), 3002);
  EXPECT_EQ(longRun.View(), "\"" + letters + "\"");
}

TEST(SaveToStream, AppendsAfterExistingContent) {
  TMemoryStream stream;
  stream.Write("0123456789", 10);
  EXPECT_EQ(NewBoolean(true)->SaveToStream(stream, false, true), 14);
  EXPECT_EQ(stream.View(), "0123456789true");
}

// Refuses, or takes only part of, its n-th write; may throw instead.
class TFailingStream final : public TJsonByteStream {
 public:
  enum TFault { fNegative, fNothing, fShort, fThrow };
  TFailingStream(int failAt, TFault fault) : FailAt(failAt), Fault(fault) {}
  std::int32_t Write(const void* data, std::int32_t count) override {
    std::int32_t take = count;
    if (++Writes == FailAt) {
      if (Fault == fThrow) throw std::runtime_error("stream failed");
      if (Fault == fNegative) return -1;
      take = Fault == fNothing ? 0 : count / 2;
    }
    return Inner.Write(data, take);
  }
  std::int64_t Size() override { return Inner.Size(); }
  void SetSize(std::int64_t size) override { Inner.SetSize(size); }

  TMemoryStream Inner;

 private:
  int FailAt;
  TFault Fault;
  int Writes = 0;
};

TEST(SaveToStream, AnyFailedWriteFailsTheSaveAndKeepsEarlierContent) {
  const TJsonRef document = SmallDocument();
  for (const bool escape : {true, false}) {
    for (const auto fault : {TFailingStream::fNegative, TFailingStream::fNothing, TFailingStream::fShort,
                             TFailingStream::fThrow}) {
      for (int failAt = 2; failAt <= 12; ++failAt) {  // write 1 is the earlier content
        TFailingStream stream(failAt, fault);
        stream.Write("kept", 4);
        if (fault == TFailingStream::fThrow) {
          EXPECT_THROW(document->SaveToStream(stream, true, escape), std::runtime_error);
        } else {
          EXPECT_EQ(document->SaveToStream(stream, true, escape), 0) << failAt << " " << fault;
        }
        EXPECT_EQ(stream.Inner.View(), "kept") << failAt << " " << fault;
        EXPECT_FALSE(document->GetVisiting());
      }
    }
  }
}

TJsonRef NestedArrays(int depth) {
  TJsonRef value = NewInteger(1);
  for (int i = 0; i < depth; ++i) {
    TJsonRef outer = NewArray();
    outer->ToArray()->AppendElement(value);
    value = outer;
  }
  return value;
}

// A tree nested deeper than the writer goes is refused before anything is written,
// wherever the stream stands.
TEST(SaveToStream, ATreeTooDeepToWriteLeavesTheStreamUntouched) {
  const TJsonRef deep = NestedArrays(1100);
  for (const bool escape : {true, false}) {
    for (const std::int64_t position : {0, 4, 10}) {
      TMemoryStream stream;
      stream.Write("ABCDEFGHIJ", 10);
      stream.Seek(position);
      EXPECT_EQ(deep->SaveToStream(stream, false, escape), 0);
      EXPECT_EQ(stream.View(), "ABCDEFGHIJ") << position;
      EXPECT_EQ(stream.Position(), position);
      EXPECT_FALSE(deep->GetVisiting());
    }
  }
}

// A stream failing part-way gets its size back; the bytes already written over
// from the save's position on hold the beginning of the text.
TEST(SaveToStream, AStreamFailingPartWayKeepsItsSizeAndHoldsTheTextWritten) {
  TFailingStream stream(4, TFailingStream::fNegative);  // writes 2 and 3 are "[" and "1"
  stream.Write("ABCDEFGHIJ", 10);
  stream.Inner.Seek(2);
  const TJsonRef array = NewArray();
  for (int i = 1; i <= 3; ++i) array->ToArray()->AppendElement(NewInteger(i));
  EXPECT_EQ(array->SaveToStream(stream, false, true), 0);
  EXPECT_EQ(stream.Inner.View(), "AB[1EFGHIJ");
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("trellis-save-" + std::to_string(::getpid()));
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }
  static std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path Dir;
};

TEST_F(TempDir, SaveToFileReplacesALongerFile) {
  const fs::path path = Dir / "out.json";
  std::ofstream(path) << std::string(500, 'x');
  const TJsonRef document = SmallDocument();
  const std::string expected = Bytes(Text(document, false, true));
  EXPECT_EQ(document->SaveToFile(path.string(), false, true), static_cast<std::int32_t>(expected.size()));
  EXPECT_EQ(ReadAll(path), expected);
}

TEST_F(TempDir, SaveToFileThatCannotBeCreatedNamesPathAndReason) {
  const fs::path missing = Dir / "no-such-dir" / "out.json";
  const struct {
    std::string Name;
    fs::path Absolute;
    int Error;
  } cases[] = {
      {missing.string(), missing, ENOENT},
      {Dir.string(), Dir, EISDIR},
      {fs::relative(missing).string(), fs::absolute(fs::relative(missing)), ENOENT},
      // The system would read the name up to its zero byte, a different file.
      {(Dir / "a.json").string() + std::string(1, '\0') + ".bak", Dir / "a.json\\0.bak", EINVAL},
  };
  for (const auto& c : cases) {
    try {
      NewNull()->SaveToFile(c.Name, false, true);
      ADD_FAILURE() << "no error for " << c.Name;
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), c.Error);
      const std::string what = error.what();
      EXPECT_NE(what.find(c.Absolute.string()), std::string::npos) << what;
      EXPECT_NE(what.find(std::strerror(c.Error)), std::string::npos) << what;
    }
  }
  EXPECT_FALSE(fs::exists(missing.parent_path()));
  EXPECT_FALSE(fs::exists(Dir / "a.json"));
}

// A device or FIFO cannot be truncated: the text is written to it, and the answer is
// the number of bytes written.
TEST_F(TempDir, SaveToFileWritesToDevicesAndFifos) {
  const TJsonRef document = SmallDocument();
  const std::string text = Bytes(Text(document, true, true));
  EXPECT_EQ(document->SaveToFile("/dev/null", true, true), static_cast<std::int32_t>(text.size()));

  const fs::path fifo = Dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(document->SaveToFile(fifo.string(), true, true), static_cast<std::int32_t>(text.size()));
  std::string received(text.size() + 1, '\0');
  received.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(reader, received.data(), received.size()))));
  ::close(reader);
  EXPECT_EQ(received, text);
}

// The names in the directory, temporary files included.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A save that fails leaves the file as it was, and a new name absent, with no
// temporary file left beside them: for a tree too deep to write, and for a text
// past the file-size limit (EFBIG), which a forked child sets for itself.
TEST_F(TempDir, AFailedSaveKeepsTheOldFile) {
  const TJsonRef deep = NestedArrays(1100);
  TJsonRef large = NewArray();
  for (int i = 0; i < 1000; ++i) large->ToArray()->AppendElement(NewInteger(i));
  const auto pastTheSizeLimit = [&](const std::string& path) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{1000, RLIM_INFINITY};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      _exit(large->SaveToFile(path, false, true) == 0 ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
  };
  const auto tooDeep = [&](const std::string& path) { return deep->SaveToFile(path, false, true) == 0 ? 0 : 1; };
  using TSave = std::function<int(const std::string&)>;
  for (const TSave& save : {TSave(tooDeep), TSave(pastTheSizeLimit)}) {
    std::ofstream(Dir / "old.json") << "old content";
    EXPECT_EQ(save((Dir / "old.json").string()), 0) << "the save did not fail";
    EXPECT_EQ(save((Dir / "new.json").string()), 0) << "the save did not fail";
    EXPECT_EQ(ReadAll(Dir / "old.json"), "old content");
    EXPECT_EQ(Listing(Dir), std::vector<std::string>{"old.json"});
  }
}

// The new text takes the old file's place with the old file's mode; a save through
// a link writes the file it leads to and leaves the link.
TEST_F(TempDir, SaveToFileKeepsTheModeAndFollowsLinks) {
  const fs::path file = Dir / "file.json";
  const fs::path link = Dir / "link.json";
  std::ofstream(file) << "old content";
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  fs::create_symlink(file.filename(), link);
  EXPECT_EQ(NewNull()->SaveToFile(link.string(), false, true), 4);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadAll(file), "null");
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(Listing(Dir), (std::vector<std::string>{"file.json", "link.json"}));
}

// While one stream holds the file, another save is refused and leaves it intact.
TEST_F(TempDir, SaveToFileIsNotSharedWhileOpen) {
  const fs::path path = Dir / "held.json";
  std::ofstream(path) << "old";
  {
    TJsonFileStream held(path.string());
    held.Write("abc", 3);
    try {
      NewNull()->SaveToFile(path.string(), false, true);
      ADD_FAILURE() << "a held file was opened again";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), EWOULDBLOCK);
    }
    EXPECT_TRUE(held.Commit());
  }
  EXPECT_EQ(ReadAll(path), "abc");
  EXPECT_EQ(NewNull()->SaveToFile(path.string(), false, false), 8);
}

class SocketPair : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, Ends), 0); }
  void TearDown() override {
    for (int& end : Ends)
      if (end >= 0) ::close(end);
  }
  void CloseEnd(int index) {
    ::close(Ends[index]);
    Ends[index] = -1;
  }
  // Reads until the sender's end is closed.
  std::string ReadAll(std::size_t chunk) {
    std::string received;
    std::vector<char> buffer(chunk);
    for (;;) {
      const ssize_t got = ::read(Ends[1], buffer.data(), buffer.size());
      if (got <= 0) return received;
      received.append(buffer.data(), static_cast<std::size_t>(got));
    }
  }
  int Ends[2] = {-1, -1};
};

TEST_F(SocketPair, SendsTheEightBitText) {
  TJsonRef object = NewObject();
  object->ToTable()->PutMember(u"s", NewString(u"\u00e9\u4e2d\U0001F600\"/"));
  const struct {
    bool Escape;
    std::string Bytes;
  } cases[] = {
      {true, "{\"s\":\"\\u00e9\\u4e2d\\ud83d\\ude00\\\"\\/\"}"},
      // Escape off: é stays one byte; units above 255 travel as \u escapes.
      {false, "{\"s\":\"\xe9\\u4e2d\\ud83d\\ude00\\\"/\"}"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(object->SaveToSocket(Ends[0], false, c.Escape), static_cast<std::int32_t>(c.Bytes.size()));
    std::string received(c.Bytes.size(), '\0');
    ASSERT_EQ(::read(Ends[1], received.data(), received.size()), static_cast<ssize_t>(received.size()));
    EXPECT_EQ(received, c.Bytes);
  }
}

// A small send buffer, a slow reader and a timer signal that interrupts the blocked
// sender make send take only part of a block (or nothing, EINTR); the writer must
// complete every block in order.
TEST_F(SocketPair, CompletesShortSends) {
  const int small = 4096;
  ASSERT_EQ(::setsockopt(Ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  TJsonRef array = NewArray();
  for (int i = 0; i < 40; ++i)
    array->ToArray()->AppendElement(NewString(u"element \u4e2d " + std::u16string(50000, u'a' + i % 26)));
  std::string expected;
  for (const char16_t unit : Text(array, true, false)) {
    if (unit == u'\u4e2d')
      expected += "\\u4e2d";
    else
      expected += static_cast<char>(unit);
  }

  struct sigaction interrupt {}, previous{};
  interrupt.sa_handler = [](int) {};
  sigemptyset(&interrupt.sa_mask);
  interrupt.sa_flags = 0;  // no SA_RESTART: a blocked send returns early
  ASSERT_EQ(::sigaction(SIGALRM, &interrupt, &previous), 0);

  std::string received;
  std::thread reader([&] {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    std::vector<char> buffer(4096);
    for (;;) {
      const ssize_t got = ::read(Ends[1], buffer.data(), buffer.size());
      if (got <= 0) return;
      received.append(buffer.data(), static_cast<std::size_t>(got));
      std::this_thread::yield();
    }
  });
  itimerval every{{0, 100}, {0, 100}};
  ::setitimer(ITIMER_REAL, &every, nullptr);
  const std::int32_t sent = array->SaveToSocket(Ends[0], true, false);
  itimerval stop{};
  ::setitimer(ITIMER_REAL, &stop, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  CloseEnd(0);
  reader.join();
  EXPECT_EQ(sent, static_cast<std::int32_t>(expected.size()));
  EXPECT_TRUE(received == expected) << received.size() << " of " << expected.size() << " bytes";
}

TEST_F(SocketPair, ClosedPeerFailsWithoutSignal) {
  CloseEnd(1);
  EXPECT_EQ(SmallDocument()->SaveToSocket(Ends[0], true, true), 0);
  TJsonWriterSock writer(Ends[0]);
  EXPECT_EQ(writer.WriteChars(u"ab", 2), -1);
  EXPECT_TRUE(writer.Failed());
  EXPECT_EQ(writer.WriteChars(u"cd", 2), -1);
  EXPECT_EQ(writer.SentTotal, 0);
}

TEST(MeasureText, CountsUnits) {
  TJsonRef object = NewObject();
  object->ToTable()->PutMember(u"a", NewInteger(1));
  EXPECT_EQ(object->MeasureText(false, false), 7);
  EXPECT_EQ(object->MeasureText(true, false), 13);
  EXPECT_EQ(NewMethod([](const TJsonRef&, const TJsonRef&, TJsonRef&) {})->MeasureText(true, true), 0);

  TJsonWriterFake fake;
  EXPECT_EQ(fake.WriteChars(u"abc", 3), 3);
  EXPECT_EQ(fake.WriteText(u"de"), 5);
  EXPECT_EQ(fake.WriteChars(u"x", 0), 5);
  fake.Discard();
  EXPECT_EQ(fake.CharTotal, 0);
}

// For every corpus document and switch pair: the measured length is the text's, and
// the 8-bit save writes exactly that many bytes.
TEST(MeasureText, MatchesWrittenTextOverTheCorpus) {
  const fs::path corpus = fs::path(TRELLIS_CORPUS_DIR);
  ASSERT_TRUE(fs::is_directory(corpus)) << "no corpus at " << corpus;
  int documents = 0;
  for (const auto& file : fs::directory_iterator(corpus)) {
    std::ifstream in(file.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const TJsonRef value = ParseJson(Utf8ToUtf16(bytes));
    if (!value) continue;
    ++documents;
    for (const bool indent : {false, true}) {
      for (const bool escape : {false, true}) {
        const std::u16string text = value->ToJsonText(indent, escape);
        EXPECT_EQ(value->MeasureText(indent, escape), static_cast<std::int32_t>(text.size()))
            << file.path().filename() << indent << escape;
        if (escape) {
          TMemoryStream stream;
          EXPECT_EQ(value->SaveToStream(stream, indent, escape), static_cast<std::int32_t>(text.size()));
        }
      }
    }
  }
  if (documents == 0) GTEST_SKIP() << "the reader accepted no corpus document yet";
}

}  // namespace
}  // namespace trellis
