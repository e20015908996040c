// The engine and the plug-in at the edges of size and depth: documents of a hundred
// million characters, ten million elements or members, one string of fifty million
// characters, nesting at the reader's level limit, trees a million levels deep built
// through paths, texts longer than the engine holds, and memory running out in the
// middle of a call.
//
// Full sizes run only in optimised builds without sanitizers; there each case runs in
// a forked child, so that its peak memory can be read from the child's resource
// usage and printed, and a crash shows up as a failed case instead of ending the
// program. Debug and sanitizer builds run every case in-process at a smaller size
// (depths stay far beyond what a recursive walk could take) and skip the memory
// exhaustion cases, whose address-space limit sanitizers cannot live under.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/DynamicLibrary.h"
#include "plugin/JsonExports.h"
#include "trellis/trellis.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TRELLIS_EXTREMES_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TRELLIS_EXTREMES_SANITIZED 1
#endif

namespace trellis {
namespace {

#if defined(TRELLIS_EXTREMES_SANITIZED) || !defined(NDEBUG)
constexpr bool FullSize = false;
#else
constexpr bool FullSize = true;
#endif

constexpr std::size_t Scaled(std::size_t full, std::size_t reduced) { return FullSize ? full : reduced; }

constexpr std::size_t DocumentUnits = Scaled(100'000'000, 4'000'000);
constexpr std::int32_t LongArrayCount = static_cast<std::int32_t>(Scaled(10'000'000, 200'000));
constexpr std::int32_t LargeObjectCount = static_cast<std::int32_t>(Scaled(10'000'000, 200'000));
constexpr std::size_t LongStringUnits = Scaled(50'000'000, 2'000'000);
constexpr std::int32_t DeepTreeLevels = static_cast<std::int32_t>(Scaled(1'000'000, 100'000));

void AppendNumber(std::u16string& text, std::int64_t number) {
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  text.insert(text.end(), digits, end);
}

// Runs `body` and, in full-size builds, does so in a forked child whose peak resident
// memory is printed and recorded as a property of the test. The child reports its
// own failures; the parent sees them, or a crash, through the exit status.
void RunMeasured(const std::function<void()>& body, const std::string& label = {}) {
  if (!FullSize) {
    body();
    return;
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  if (child == 0) {
    body();
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  rusage usage{};
  ASSERT_EQ(wait4(child, &status, 0, &usage), child);
  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << "the case died of signal " << WTERMSIG(status) << " (" << strsignal(WTERMSIG(status)) << ")";
  } else {
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the case failed in its child process (see above)";
  }
  const long peakMegabytes = usage.ru_maxrss / 1024;  // ru_maxrss is in kilobytes on Linux
  // A property name takes no blanks: a label adds only its digits.
  std::string key = "peak_rss_mb";
  std::string digits;
  for (const char c : label)
    if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
  if (!digits.empty()) key += "_" + digits;
  ::testing::Test::RecordProperty(key, std::to_string(peakMegabytes));
  std::printf("[ peak RSS ] %s%s: %ld MB\n", ::testing::UnitTest::GetInstance()->current_test_info()->name(),
              label.c_str(), peakMegabytes);
}

// Runs `body` in a forked child even in builds that run the other cases in-process,
// since it changes the process's address-space limit.
void RunInChild(const std::function<void()>& body, const std::string& label = {}) {
  if (FullSize) return RunMeasured(body, label);
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    body();
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the case failed or crashed in its child process";
}

// The JSON text as the writer gives it, the result of writing into a string sink, and
// the measured length, which all describe one and the same outcome.
struct TWritten {
  std::u16string Text;
  std::int32_t Result;
  std::int32_t Measured;
};

TWritten WriteAllWays(const TJsonRef& value, bool indent, bool escape) {
  TJsonWriterString sink;
  const std::int32_t result = value->WriteTo(sink, indent, escape, 0);
  TWritten written{value->ToJsonText(indent, escape), result, value->MeasureText(indent, escape)};
  // Compared without printing: these texts can be a hundred million units long.
  EXPECT_TRUE(written.Text == (result < 0 ? std::u16string() : sink.CopyText()))
      << "ToJsonText gave " << written.Text.size() << " units, WriteTo " << sink.Length() << " with result " << result;
  return written;
}

// ---------------------------------------------------------------------------------
// Size

// One record per element: its text is exactly the writer's text for it, so the
// document reads and writes back unchanged.
std::u16string RecordsDocument(std::size_t units, std::int32_t& records) {
  std::u16string text = u"[";
  text.reserve(units + 128);
  records = 0;
  while (text.size() < units) {
    if (records) text += u',';
    text += u"{\"k\":[";
    AppendNumber(text, records);
    text += u",\"text-";
    AppendNumber(text, records);
    text += u"\",true,null,1.5,{\"d\":-0.25},[]]}";
    ++records;
  }
  return text + u"]";
}

TEST(ExtremesTest, AHundredMillionCharacterDocumentReadsAndWritesBack) {
  RunMeasured([] {
    std::int32_t records = 0;
    const std::u16string text = RecordsDocument(DocumentUnits, records);
    const TJsonRef root = ParseJson(text);
    ASSERT_TRUE(root);
    ASSERT_EQ(root->ToArray()->ElementCount(), records);
    for (const std::int32_t index : {0, records / 2, records - 1}) {
      const TJsonRef record = root->ToArray()->GetElement(index);
      ASSERT_TRUE(record);
      EXPECT_EQ(record->GetIntegerAt(u"k[0]"), index);
      EXPECT_EQ(record->GetDoubleAt(u"k[5].d"), -0.25);
    }
    const TWritten written = WriteAllWays(root, false, false);
    EXPECT_EQ(written.Measured, static_cast<std::int32_t>(text.size()));
    EXPECT_TRUE(written.Text == text);
  });
}

TEST(ExtremesTest, AnArrayOfTenMillionElementsReadsAndWritesBack) {
  RunMeasured([] {
    std::u16string text = u"[";
    for (std::int32_t i = 0; i < LongArrayCount; ++i) {
      if (i) text += u',';
      AppendNumber(text, i);
    }
    text += u']';
    const TJsonRef root = ParseJson(text);
    ASSERT_TRUE(root);
    const TJsonArray& elements = *root->ToArray();
    ASSERT_EQ(elements.ElementCount(), LongArrayCount);
    for (const std::int32_t index : {0, 31, 32, LongArrayCount / 3, LongArrayCount - 1})
      EXPECT_EQ(elements.GetElement(index)->ToInteger(), index);
    EXPECT_FALSE(elements.GetElement(LongArrayCount));
    EXPECT_TRUE(root->ToJsonText(false, false) == text);
  });
}

// The member table's own tests cover its shape at this size; this one goes through
// the reader and the writer. The writer puts members in the table's order, so the
// text written back holds the same members in another order: same length, and it
// reads back to the same members.
TEST(ExtremesTest, AnObjectOfTenMillionMembersReadsAndWritesBack) {
  RunMeasured([] {
    std::u16string text = u"{";
    for (std::int32_t i = 0; i < LargeObjectCount; ++i) {
      text += i ? u",\"m" : u"\"m";
      AppendNumber(text, i);
      text += u"\":";
      AppendNumber(text, i);
    }
    text += u'}';
    const std::int32_t samples[] = {0, 1, LargeObjectCount / 2, LargeObjectCount - 1};
    auto expectSamples = [&samples](const TJsonRef& object) {
      ASSERT_EQ(object->ToTable()->EntryCount(), LargeObjectCount);
      for (const std::int32_t index : samples) {
        std::u16string name = u"m";
        AppendNumber(name, index);
        EXPECT_EQ(object->GetIntegerAt(name), index);
      }
    };
    // One text and one tree at a time keeps the case's peak memory down.
    TJsonRef root = ParseJson(text);
    ASSERT_TRUE(root);
    expectSamples(root);
    const std::size_t length = text.size();
    std::u16string().swap(text);
    const std::u16string written = root->ToJsonText(false, false);
    EXPECT_EQ(written.size(), length);
    root.Reset();
    const TJsonRef reread = ParseJson(written);
    ASSERT_TRUE(reread);
    expectSamples(reread);
  });
}

// Mostly plain text, with a quote and a non-ASCII character now and then, so that the
// reader unescapes and the writer escapes all along the string.
TEST(ExtremesTest, AStringOfFiftyMillionCharactersReadsAndWritesBack) {
  RunMeasured([] {
    std::u16string content;
    content.reserve(LongStringUnits);
    std::u16string plainForm = u"\"";  // escape off: only the quote is escaped
    plainForm.reserve(LongStringUnits + LongStringUnits / 500 + 2);
    for (std::size_t i = 0; i < LongStringUnits; ++i) {
      const char16_t unit = i % 1000 == 999 ? u'"' : i % 1000 == 500 ? u'\u00e9' : static_cast<char16_t>(u'a' + i % 26);
      content += unit;
      if (unit == u'"') plainForm += u'\\';
      plainForm += unit;
    }
    plainForm += u'"';
    const TJsonRef value = ParseJson(plainForm);
    ASSERT_TRUE(value);
    ASSERT_EQ(value->GetKind(), skString);
    EXPECT_TRUE(value->ToText() == content);
    EXPECT_TRUE(value->ToJsonText(false, false) == plainForm);
    const std::u16string escaped = value->ToJsonText(false, true);
    EXPECT_EQ(escaped.size(), plainForm.size() + 5 * (LongStringUnits / 1000));  // each é as a six-unit escape
    const TJsonRef reread = ParseJson(escaped);
    ASSERT_TRUE(reread);
    EXPECT_TRUE(reread->ToText() == content);
  });
}

// ---------------------------------------------------------------------------------
// Texts past 2^31 - 1 units. The engine counts text in 32 bits; the text it reads may
// be longer, and what does not fit must fail to read instead of wrapping around.

constexpr std::size_t TwoToThe31 = std::size_t{1} << 31;

// Full-size builds only, and only where the machine has `bytes` free for the case.
bool HasMemoryFor(std::size_t bytes) {
  if (!FullSize) return false;
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::size_t amount = 0;
  std::string unit;
  while (meminfo >> key >> amount >> unit)
    if (key == "MemAvailable:") return amount * 1024 >= bytes;
  return false;
}

constexpr std::size_t PastInt32Bytes = 5 * TwoToThe31 / 2;  // one text of 2^31 units and some room

std::u16string Around(std::u16string_view before, std::size_t units, char16_t unit, std::u16string_view after) {
  std::u16string text;
  text.reserve(before.size() + units + after.size());
  text.append(before).append(units, unit).append(after);
  return text;
}

// A string or name whose escape sends its long run through the token buffer, and a
// path name, each longer than a text can be: none reads as a shorter text.
TEST(ExtremesTest, TextsLongerThanTheEngineHoldsDoNotRead) {
  if (!HasMemoryFor(PastInt32Bytes)) GTEST_SKIP() << "needs an optimised build and 5 GiB of free memory";
  RunMeasured([] {
    const struct {
      std::u16string_view before;
      std::size_t units;
      std::u16string_view after;
    } documents[] = {
        {u"\"\\n", TwoToThe31, u"\""},      // 2^31 + 1 units: read as one unit before
        {u"\"\\n", TwoToThe31 - 2, u"\""},  // 2^31 - 1 units: one too many for the token buffer
        {u"{\"\\n", TwoToThe31, u"\":1}"},  // a member name
    };
    for (const auto& document : documents)
      EXPECT_FALSE(ParseJson(Around(document.before, document.units, u'a', document.after))) << document.units;
    const TJsonRef root = ParseJson(u"{'':'empty'}");
    EXPECT_FALSE(root->GetAt(Around(u"", TwoToThe31 + 1, u'a', u"")));  // not the member with the empty name
  });
}

// What a whole read counts as consumed goes past 2^31 units without wrapping round to
// "everything".
TEST(ExtremesTest, TrailingContentPastTwoToThe31UnitsIsSeen) {
  if (!HasMemoryFor(PastInt32Bytes)) GTEST_SKIP() << "needs an optimised build and 5 GiB of free memory";
  RunMeasured([] {
    const std::u16string text = Around(u"", TwoToThe31, u' ', u"1 x");
    EXPECT_FALSE(TJsonValue::ParseText(text, true, false, nullptr, poNone, nullptr, skNull));
    const TJsonRef partial = TJsonValue::ParseText(text, true, true, nullptr, poNone, nullptr, skNull);
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->ToInteger(), 1);
  });
}

// ---------------------------------------------------------------------------------
// Nesting at the reader's limit: 32 levels, one per value being read.

enum class TShape { ArrayAroundNumber, EmptyArrays, ObjectAroundNumber, EmptyObjects };

std::u16string Nested(TShape shape, int containers) {
  const bool array = shape == TShape::ArrayAroundNumber || shape == TShape::EmptyArrays;
  const bool number = shape == TShape::ArrayAroundNumber || shape == TShape::ObjectAroundNumber;
  std::u16string text;
  for (int i = 0; i < containers; ++i) {
    const bool innermost = i == containers - 1;
    text += array ? u"[" : (innermost && !number ? u"{" : u"{\"a\":");
  }
  if (number) text += u"1";
  for (int i = 0; i < containers; ++i) text += array ? u']' : u'}';
  return text;
}

TEST(ExtremesTest, DocumentsNestedToTheLevelLimitReadAndOneLevelMoreDoesNot) {
  struct TCase {
    TShape Shape;
    int Containers;
    bool Reads;
  };
  // A number inside the innermost container takes a level of its own.
  constexpr TCase Cases[] = {
      {TShape::ArrayAroundNumber, 31, true},  {TShape::ArrayAroundNumber, 32, false},
      {TShape::EmptyArrays, 32, true},        {TShape::EmptyArrays, 33, false},
      {TShape::ObjectAroundNumber, 31, true}, {TShape::ObjectAroundNumber, 32, false},
      {TShape::EmptyObjects, 32, true},       {TShape::EmptyObjects, 33, false},
  };
  for (const TCase& test : Cases) {
    const std::u16string text = Nested(test.Shape, test.Containers);
    const TJsonRef root = ParseJson(text);
    EXPECT_EQ(static_cast<bool>(root), test.Reads) << static_cast<int>(test.Shape) << " x" << test.Containers;
    if (root) {
      EXPECT_TRUE(root->ToJsonText(false, false) == text) << static_cast<int>(test.Shape);
    }
  }
}

TEST(ExtremesTest, PathIndexesNestedToTheLevelLimitEvaluateAndOneLevelMoreDoesNot) {
  const TJsonRef root = ParseJson(u"{\"a\":[0,5]}");
  // a[a[...a[0]...]]: every index is element 0 of a, which is 0 again.
  for (const auto& [indexes, evaluates] : {std::pair{31, true}, std::pair{32, false}}) {
    std::u16string path;
    for (int i = 0; i < indexes; ++i) path += u"a[";
    path += u"0";
    path.append(static_cast<std::size_t>(indexes), u']');
    const TJsonRef found = root->GetAt(path);
    EXPECT_EQ(static_cast<bool>(found), evaluates) << indexes;
    if (found) {
      EXPECT_EQ(found->ToInteger(), 0);
    }
  }
}

// ---------------------------------------------------------------------------------
// Depth: trees built through paths, far deeper than any document can be.

// A chain of `levels` containers from the root down, linked by member "n" (objects)
// or element 0 (arrays); the last container holds member "leaf" 7.
enum class TChain { Objects, ObjectsAndArrays };

TJsonRef BuildChain(TChain chain, std::int32_t levels) {
  const TJsonRef root = NewObject();
  TJsonRef current = root;
  for (std::int32_t level = 1; level < levels; ++level) {
    if (chain == TChain::Objects || level % 2) {
      current = current->EnsurePath(u"n", skObject);
    } else {
      const TJsonRef array = NewArray();
      current->PutAt(u"n", array);
      current = NewObject();
      array->PutAt(u"0", current);
      ++level;
    }
    if (!current) return nullptr;
  }
  current->PutIntegerAt(u"leaf", 7);
  return root;
}

std::u16string ChainPath(TChain chain, std::int32_t levels) {
  std::u16string path;
  for (std::int32_t level = 1; level < levels; ++level) {
    if (chain == TChain::Objects || level % 2) {
      path += level == 1 ? u"n" : u".n";
    } else {
      path += u".n[0]";
      ++level;
    }
  }
  return path;
}

struct TChainEnd {
  std::int32_t Levels;
  TJsonRef Last;
};

// Walks the chain down without recursion.
TChainEnd FollowChain(TJsonRef value) {
  std::int32_t levels = 1;
  for (;;) {
    TJsonRef next;
    if (TJsonTableString* table = value->ToTable())
      next = table->GetMember(u"n");
    else if (TJsonArray* elements = value->ToArray())
      next = elements->GetElement(0);
    if (!next) return {levels, value};
    value = std::move(next);
    ++levels;
  }
}

class DeepChainTest : public ::testing::TestWithParam<TChain> {};

// Every whole-tree operation either walks without recursion or refuses cleanly: the
// writer stops at its depth limit and gives the empty text and a failed write,
// never a shortened one, and leaves no visiting flag set.
TEST_P(DeepChainTest, AMillionLevelsAreBuiltReadCopiedMergedCompactedWrittenClearedAndDestroyed) {
  const TChain chain = GetParam();
  RunMeasured([chain] {
    const TJsonRef root = BuildChain(chain, DeepTreeLevels);
    ASSERT_TRUE(root);
    TChainEnd end = FollowChain(root);
    ASSERT_EQ(end.Levels, DeepTreeLevels);
    const std::u16string path = ChainPath(chain, DeepTreeLevels);
    EXPECT_EQ(root->GetIntegerAt(path + u".leaf"), 7);
    EXPECT_EQ(root->GetAt(path), end.Last);

    const TJsonRef copy = root->DeepCopy();
    ASSERT_TRUE(copy);
    const TChainEnd copyEnd = FollowChain(copy);
    EXPECT_EQ(copyEnd.Levels, DeepTreeLevels);
    EXPECT_NE(copyEnd.Last, end.Last);
    EXPECT_EQ(copyEnd.Last->GetIntegerAt(u"leaf"), 7);

    copy->MergeFrom(root, false);
    EXPECT_EQ(FollowChain(copy).Levels, DeepTreeLevels);

    end.Last->ToTable()->PutMember(u"gap", nullptr);
    ASSERT_EQ(end.Last->ToTable()->EntryCount(), 2);
    root->Compact(true);
    EXPECT_EQ(end.Last->ToTable()->EntryCount(), 1);

    for (const bool indent : {false, true}) {
      const TWritten written = WriteAllWays(root, indent, !indent);
      EXPECT_LT(written.Result, 0);
      EXPECT_TRUE(written.Text.empty());
      EXPECT_EQ(written.Measured, 0);
    }
    EXPECT_FALSE(root->GetVisiting());
    EXPECT_FALSE(end.Last->GetVisiting());

    copy->ClearContent(true);
    EXPECT_EQ(copy->ToTable()->EntryCount(), 0);
    EXPECT_EQ(copyEnd.Last->ToTable()->EntryCount(), 0);
    // The last references to `root` and `copyEnd.Last` go at the end of the scope:
    // a million levels are destroyed one after the other.
  });
}

INSTANTIATE_TEST_SUITE_P(Chains, DeepChainTest, ::testing::Values(TChain::Objects, TChain::ObjectsAndArrays),
                         [](const auto& info) { return info.param == TChain::Objects ? "Objects" : "ObjectsAndArrays"; });

// Around the writer's depth limit, whatever it is, a tree is written in full or
// refused outright.
TEST(ExtremesTest, TheWriterWritesATreeInFullOrNotAtAll) {
  for (const bool arrays : {true, false}) {
    for (const std::int32_t levels : {2, 100, 1000, 1023, 1024, 1025, 1026, 2000, 100'000}) {
      const TJsonRef root = arrays ? NewArray() : NewObject();
      TJsonRef current = root;
      for (std::int32_t level = 1; level < levels; ++level) {
        TJsonRef next = arrays ? NewArray() : NewObject();
        if (arrays)
          current->ToArray()->AppendElement(next);
        else
          current->PutAt(u"n", next);
        current = std::move(next);
      }
      if (arrays)
        current->ToArray()->AppendElement(NewInteger(1));
      else
        current->PutIntegerAt(u"n", 1);
      std::u16string full;
      for (std::int32_t level = 0; level < levels; ++level) full += arrays ? u"[" : u"{\"n\":";
      full += u'1';
      full.append(static_cast<std::size_t>(levels), arrays ? u']' : u'}');
      const TWritten written = WriteAllWays(root, false, false);
      if (written.Result < 0) {
        EXPECT_TRUE(written.Text.empty()) << levels;
        EXPECT_EQ(written.Measured, 0) << levels;
        EXPECT_GT(levels, 100) << "refused a tree of only " << levels << " levels";
      } else {
        EXPECT_TRUE(written.Text == full) << levels;
        EXPECT_EQ(written.Measured, static_cast<std::int32_t>(full.size())) << levels;
        EXPECT_LT(levels, 100'000) << "wrote a tree of " << levels << " levels";
      }
      const TWritten indented = WriteAllWays(root, true, false);
      EXPECT_EQ(indented.Result < 0, written.Result < 0) << levels;
      if (indented.Result >= 0) {
        EXPECT_EQ(std::count(indented.Text.begin(), indented.Text.end(), u'1'), 1) << levels;
      }
      EXPECT_FALSE(root->GetVisiting());
    }
  }
}

// ---------------------------------------------------------------------------------
// Texts longer than the sinks can count

// A tree whose text passes INT32_MAX units: one string of 2^30 units, three times
// in an array. The string sink raises std::length_error rather than give a shorter
// text, and the count that MeasureText would answer does not fit, so it fails. The
// writers into a string give their documented answers instead: the empty text,
// with the sink's failure where a result is asked for, and Dump a JsonError.
TEST(ExtremesTest, ATextLongerThanTheSinksCanHoldIsRefusedNotCut) {
  if (!FullSize) GTEST_SKIP() << "needs an optimised build without sanitizers";
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  if (pages <= 0 || static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE)) < 6e9)
    GTEST_SKIP() << "needs 6 GB of free memory";
  RunMeasured([] {
    const TJsonRef text = NewString(std::u16string(std::size_t{1} << 30, u'a'));
    TJsonRef array = NewArray();
    for (int i = 0; i < 3; ++i) array->ToArray()->AppendElement(text);
    EXPECT_TRUE(array->ToJsonText(false, false).empty());
    TJsonWriteResult result;
    EXPECT_TRUE(ToJsonText(*array, {}, result).empty());
    EXPECT_EQ(result.Error, weSinkFailed);
    result = {};
    EXPECT_TRUE(ToJsonTextUtf8(*array, {.Indent = 0}, result).empty());
    EXPECT_EQ(result.Error, weSinkFailed);
    try {
      Json(array).Dump();
      ADD_FAILURE() << "Dump gave a text";
    } catch (const JsonError& error) {
      EXPECT_STREQ(error.what(), "Dump: the text is longer than a string of the writer holds");
    }
    TJsonWriterString sink;
    EXPECT_THROW(array->WriteTo(sink, false, true, 0), std::length_error);
    // The sink keeps what it took before the piece it could not: [, the first string
    // in its quotes, the comma and the second one's opening quote.
    EXPECT_EQ(sink.Length(), (1 << 30) + 5);
    EXPECT_EQ(array->MeasureText(false, false), 0);
    EXPECT_FALSE(array->GetVisiting());
  });
}

// ---------------------------------------------------------------------------------
// Memory over time: values made on one thread and dropped on another

long PeakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// A thread makes trees and hands each to a second thread, which drops it. Only a
// few trees live at any time, so the memory the process needs must stay bounded by
// them however many trees pass through, wherever their memory is returned to.
TEST(ExtremesTest, TreesHandedFromThreadToThreadKeepMemoryBounded) {
#ifdef TRELLIS_EXTREMES_SANITIZED
  GTEST_SKIP() << "resident memory under sanitizers says little about the engine's own";
#endif
  RunInChild([] {
    constexpr int Trees = 2000;
    constexpr int ValuesPerTree = 10'000;  // about 1 MB of values per tree
    std::atomic<IJsonValue*> handedOver{nullptr};
    std::atomic<bool> finished{false};
    std::thread dropper([&] {
      for (;;) {
        if (IJsonValue* tree = handedOver.exchange(nullptr)) {
          tree->Release();
        } else if (finished.load()) {
          break;
        } else {
          std::this_thread::yield();
        }
      }
    });
    long before = 0;
    for (int i = 0; i < Trees; ++i) {
      TJsonRef tree = NewArray();
      for (int v = 0; v < ValuesPerTree; ++v) tree->ToArray()->AppendElement(NewInteger(v));
      while (handedOver.load()) std::this_thread::yield();
      handedOver.store(tree.Detach());
      if (i == 10) before = PeakResidentMegabytes();  // once the first trees have warmed up every cache
    }
    finished.store(true);
    dropper.join();
    EXPECT_LT(PeakResidentMegabytes() - before, 64)
        << Trees << " trees of " << ValuesPerTree << " values passed through, at most three alive at once";
  });
}

// ---------------------------------------------------------------------------------
// Memory exhaustion

// Lowers the address-space limit to what the process uses now plus `headroom`; the
// hard limit stays, so the limit can be lifted again.
bool LimitAddressSpace(std::size_t headroom) {
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  if (!(statm >> pages)) return false;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
  limit.rlim_cur = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + headroom;
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

bool LiftAddressSpaceLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
  limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

constexpr std::size_t MiB = std::size_t{1} << 20;

struct TSlots {
  std::string Wind;
  std::array<std::string, 4> Data, Text, Icon;
  friend bool operator==(const TSlots&, const TSlots&) = default;
};

// A weather document whose texts all carry `tag`; `padding` is a member read before
// the station list.
std::string WeatherDocument(const std::string& tag, const std::string& padding) {
  std::string text = "{" + padding + "\"weather\":[{\"now\":{\"wind_direction\":\"wind " + tag + "\"},\"future\":[";
  for (int day = 1; day <= 4; ++day) {
    const std::string n = std::to_string(day);
    text += (day > 1 ? "," : "") + std::string("{\"low\":") + n + ",\"high\":\"" + tag + n + "\",\"text\":\"" +
            tag + "/" + n + "\",\"code1\":\"" + tag + n + "\"}";
  }
  return text + "]}]}";
}

bool OldOrNew(const std::string& slot, const std::string& old, const std::string& now) {
  return slot == old || slot == now;
}

void ExpectOldOrNewSlots(const TSlots& slots, const TSlots& old, const TSlots& now) {
  EXPECT_PRED3(OldOrNew, slots.Wind, old.Wind, now.Wind);
  for (int day = 0; day < 4; ++day) {
    EXPECT_PRED3(OldOrNew, slots.Data[day], old.Data[day], now.Data[day]);
    EXPECT_PRED3(OldOrNew, slots.Text[day], old.Text[day], now.Text[day]);
    EXPECT_PRED3(OldOrNew, slots.Icon[day], old.Icon[day], now.Icon[day]);
  }
}

class PlugInUnderMemoryPressure {
 public:
  PlugInUnderMemoryPressure() : Library(TRELLIS_PLUGIN_PATH) {
    JsonIn = reinterpret_cast<plugin::TJsonInProc>(Library.Symbol(plugin::ExportJsonIn.Name));
    GetWind = reinterpret_cast<plugin::TGetWindProc>(Library.Symbol(plugin::ExportGetWind.Name));
    GetData = reinterpret_cast<plugin::TGetSlotProc>(Library.Symbol(plugin::ExportGetData.Name));
    GetText = reinterpret_cast<plugin::TGetSlotProc>(Library.Symbol(plugin::ExportGetText.Name));
    GetIcon = reinterpret_cast<plugin::TGetSlotProc>(Library.Symbol(plugin::ExportGetIcon.Name));
  }
  bool Ready() const { return JsonIn && GetWind && GetData && GetText && GetIcon; }
  TSlots Feed(const std::string& document) const {
    JsonIn(document.c_str());
    return Slots();
  }
  TSlots Slots() const {
    TSlots slots{GetWind(), {}, {}, {}};
    for (int day = 0; day < 4; ++day) {
      slots.Data[day] = GetData(day + 1);
      slots.Text[day] = GetText(day + 1);
      slots.Icon[day] = GetIcon(day + 1);
    }
    return slots;
  }

 private:
  TDynamicLibrary Library;
  plugin::TJsonInProc JsonIn = nullptr;
  plugin::TGetWindProc GetWind = nullptr;
  plugin::TGetSlotProc GetData = nullptr;
  plugin::TGetSlotProc GetText = nullptr;
  plugin::TGetSlotProc GetIcon = nullptr;
};

// A document too big for the memory left: the call fails inside, but the plug-in does
// not crash, every slot holds either its old text or its complete new one, and later
// calls work, the same document included once memory is back. The headrooms make the
// failure come while widening the text and while building the tree.
TEST(ExtremesTest, ThePlugInSurvivesMemoryExhaustionWithItsSlotsIntact) {
#ifdef TRELLIS_EXTREMES_SANITIZED
  GTEST_SKIP() << "sanitizers reserve more address space than the limit leaves";
#endif
  for (const std::size_t headroom : {48 * MiB, 256 * MiB}) {
    SCOPED_TRACE(headroom / MiB);
    RunInChild([headroom] {
      PlugInUnderMemoryPressure plugIn;
      ASSERT_TRUE(plugIn.Ready());
      const std::string older = WeatherDocument("old", "");
      const std::string newer = WeatherDocument("new", "");
      std::string padding = "\"padding\":[";
      for (std::size_t i = 0; i < 16 * MiB; ++i) padding += "0,";
      padding += "0],";
      const std::string huge = WeatherDocument("new", padding);
      const TSlots newSlots = plugIn.Feed(newer);
      const TSlots oldSlots = plugIn.Feed(older);
      ASSERT_NE(newSlots, oldSlots);

      ASSERT_TRUE(LimitAddressSpace(headroom));
      // The limit holds. Free memory the heap keeps mapped is not counted against it,
      // so the block asked for is well above the headroom.
      EXPECT_THROW(std::make_unique<char[]>(2 * headroom + 64 * MiB), std::bad_alloc);
      ExpectOldOrNewSlots(plugIn.Feed(huge), oldSlots, newSlots);
      EXPECT_EQ(plugIn.Feed(newer), newSlots);
      EXPECT_EQ(plugIn.Feed(older), oldSlots);

      ASSERT_TRUE(LiftAddressSpaceLimit());
      EXPECT_EQ(plugIn.Feed(huge), newSlots);
    }, " (headroom " + std::to_string(headroom / MiB) + " MB)");
  }
}

// The engine's side of the same failure: out of memory leaves the operation as
// std::bad_alloc, a tree being written keeps no visiting flag set, and the same
// operations work once memory is back.
TEST(ExtremesTest, RunningOutOfMemoryWhileReadingOrWritingLeavesTheEngineUsable) {
#ifdef TRELLIS_EXTREMES_SANITIZED
  GTEST_SKIP() << "sanitizers reserve more address space than the limit leaves";
#endif
  RunInChild([] {
    const TJsonRef root = NewArray();
    const TJsonRef inner = NewObject();
    root->ToArray()->AppendElement(inner);
    const TJsonRef list = NewArray();
    inner->PutAt(u"list", list);
    for (int i = 0; i < 4'000'000; ++i) list->ToArray()->AppendElement(NewString(u"0123456789"));
    std::u16string zeros = u"[";
    for (int i = 0; i < 8'000'000; ++i) zeros += u"0,";
    zeros += u"0]";
    ASSERT_TRUE(LimitAddressSpace(64 * MiB));
    EXPECT_THROW(ParseJson(zeros), std::bad_alloc);
    EXPECT_THROW(root->ToJsonText(false, false), std::bad_alloc);
    EXPECT_FALSE(root->GetVisiting());
    EXPECT_FALSE(inner->GetVisiting());
    EXPECT_FALSE(list->GetVisiting());
    ASSERT_TRUE(LiftAddressSpaceLimit());
    const std::u16string text = root->ToJsonText(false, false);
    EXPECT_EQ(text.size(), 4'000'000 * 13 + std::u16string(u"[{\"list\":[]}]").size() - 1);
    const TJsonRef reread = ParseJson(zeros);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->ToArray()->ElementCount(), 8'000'001);
  });
}

}  // namespace
}  // namespace trellis
