// Out of memory at every point: for every N, the N-th allocation and every one after
// it fail, over a parse, write, copy and re-read of a 10 KB document, over changes
// to a copy of one trellis::Json (copy on write), over the event reader fed in
// pieces, and over a JsonIn call of the plug-in. Each trial must end with
// std::bad_alloc or the right result, leave no block behind, leave the values it was
// given intact (a write that fails must also clear the visiting flags it set; a
// change to a copy must leave the value it was copied from as it was, and the copy
// with its value before or after the change, before it for a Patch, some whole
// value for a MergePatch, which works in place) and leave each slot with its old
// text or its new one.
//
// The program replaces the global operator new and delete (the aligned forms too,
// which take the document arenas' chunks), and the node pool's entries
// (TNodePool::Here, AllocateOfClass and ReleaseOfClass; being defined here, the pool's
// own object file is not linked), with counting versions over
// malloc, so that every block the engine takes can be made to fail. The arenas' free
// chunks go back to the heap before and after each trial, so that every read takes
// its chunks in the trial, where they can fail, and none is counted as left behind.
// The plug-in's sources are built into the program for the same reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Export.h"
#include "support/PluginSlots.h"
#include "trellis/JsonEventReader.h"
#include "trellis/model/detail/Arena.h"
#include "trellis/model/detail/NodePool.h"
#include "trellis/trellis.h"

#ifndef _WIN32
#include "support/ScopedThreadLocale.h"
#endif

extern "C" {
void JSON_STDCALL JsonIn(const char* text);
const char* JSON_STDCALL GetWind();
const char* JSON_STDCALL GetText(std::int32_t index);
const char* JSON_STDCALL GetIcon(std::int32_t index);
const char* JSON_STDCALL GetData(std::int32_t index);
}

namespace {

// The counting allocator. Live counts the blocks out (all of them, armed or not);
// while armed, allocation number FailFrom and every later one fail.
struct TAllocations {
  bool Armed = false;
  long Count = 0;
  long FailFrom = 0;
  long Live = 0;
  long PoolBlocks = 0;  // blocks the node pool asked for, to show its entries are these
};
TAllocations Allocations;

void* CountedAllocate(std::size_t size) noexcept {
  if (Allocations.Armed && ++Allocations.Count >= Allocations.FailFrom) return nullptr;
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block) ++Allocations.Live;
  return block;
}

void CountedRelease(void* block) noexcept {
  if (!block) return;
  --Allocations.Live;
  std::free(block);
}

void* AllocateOrThrow(std::size_t size) {
  void* block = CountedAllocate(size);
  if (!block) throw std::bad_alloc();
  return block;
}

// Aligned blocks are cut from a larger heap block whose address is kept just before
// them: MinGW's C library has no std::aligned_alloc.
void* AllocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
  if (Allocations.Armed && ++Allocations.Count >= Allocations.FailFrom) throw std::bad_alloc();
  const auto align = static_cast<std::size_t>(alignment);
  void* const heap = std::malloc(size + align + sizeof(void*));
  if (!heap) throw std::bad_alloc();
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(heap) + sizeof(void*);
  void** const block = reinterpret_cast<void**>((start + align - 1) / align * align);
  block[-1] = heap;
  ++Allocations.Live;
  return block;
}

void CountedReleaseAligned(void* block) noexcept {
  if (!block) return;
  --Allocations.Live;
  std::free(static_cast<void**>(block)[-1]);
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocate(size); }
void operator delete(void* block) noexcept { CountedRelease(block); }
void operator delete[](void* block) noexcept { CountedRelease(block); }
void operator delete(void* block, std::size_t) noexcept { CountedRelease(block); }
void operator delete[](void* block, std::size_t) noexcept { CountedRelease(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { CountedRelease(block); }
void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAlignedOrThrow(size, alignment); }
void operator delete(void* block, std::align_val_t) noexcept { CountedReleaseAligned(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { CountedReleaseAligned(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { CountedRelease(block); }

namespace trellis {
namespace detail {

// Lists that never hold a block and are never open, so that the inline common case
// of every call with fetched lists sends it on to the entries here.
TNodePool::TThreadLists& TNodePool::Here() noexcept {
  static TThreadLists lists{};
  return lists;
}

void* TNodePool::AllocateOfClass(int sizeClass) {
  ++Allocations.PoolBlocks;
  return AllocateOrThrow(ClassBytes(sizeClass));
}
void* TNodePool::AllocateOfClass(TThreadLists&, int sizeClass) { return AllocateOfClass(sizeClass); }

void TNodePool::ReleaseOfClass(void* block, int) noexcept { CountedRelease(block); }
void TNodePool::ReleaseOfClass(TThreadLists&, void* block, int) noexcept { CountedRelease(block); }

}  // namespace detail

namespace {

// Arms the allocator for one trial; the destructor disarms it.
class TFailFrom {
 public:
  explicit TFailFrom(long first) noexcept {
    Allocations.Count = 0;
    Allocations.FailFrom = first;
    Allocations.Armed = true;
  }
  ~TFailFrom() { Allocations.Armed = false; }
  TFailFrom(const TFailFrom&) = delete;
  TFailFrom& operator=(const TFailFrom&) = delete;
};

std::string ReadFile(const char* path) {
  std::string text;
  if (std::FILE* file = std::fopen(path, "rb")) {
    char buffer[4096];
    for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, read);
    std::fclose(file);
  }
  return text;
}

// About 10 KB: four copies of the bundled weather sample (strings of every length,
// integers, doubles, nested objects and arrays) with lenient syntax around them.
std::u16string TenKilobyteDocument() {
  const std::string sample = ReadFile(TRELLIS_SOURCE_DIR "/samples/weather.json");
  return Utf8ToUtf16(
      "{/* lenient */ note: 'single \\x41 quotes', bare: word, \"numbers\": [1, -2.5, 1e300, "
      "12345678901234567890, 0.0001, \"\\u00e9\\ud83d\\ude00\"], \"copies\": [" +
      sample + ", " + sample + ", " + sample + ", " + sample + ",]}");
}

std::u16string Written(const TJsonRef& value) { return value->ToJsonText(false, true); }

// One trial of the engine's pipeline with allocations failing from `failFrom` on.
// Answers what went wrong, empty when nothing did; `failed` says whether it ended
// with std::bad_alloc.
std::string EngineTrial(const std::u16string& document, const std::u16string& expected, long failFrom, bool& failed) {
  detail::TArena::FreeSpareChunks();
  const long liveBefore = Allocations.Live;
  std::string fault;
  {
    TJsonRef tree, copy, reread;
    std::u16string written, rewritten;
    int stages = 0;  // the stages that completed
    failed = false;
    try {
      const TFailFrom arm(failFrom);
      tree = ParseJson(document);
      if (!tree) throw std::logic_error("the parse gave no tree");
      ++stages;
      written = Written(tree);
      ++stages;
      copy = tree->DeepCopy();
      if (!copy) throw std::logic_error("the copy gave no value");
      ++stages;
      reread = ParseJson(written);
      if (!reread) throw std::logic_error("the re-read gave no tree");
      ++stages;
      rewritten = Written(reread);
      ++stages;
    } catch (const std::bad_alloc&) {
      failed = true;
    } catch (const std::exception& error) {
      fault = error.what();
    }
    // Whatever a stage made before the failure is whole and correct, and can still
    // be written (a failed write cleared the flags it set).
    if (fault.empty() && stages >= 1 && Written(tree) != expected) fault = "the tree changed";
    if (fault.empty() && stages >= 2 && written != expected) fault = "the written text is wrong";
    if (fault.empty() && stages >= 3 && Written(copy) != expected) fault = "the copy is wrong";
    if (fault.empty() && stages >= 4 && Written(reread) != expected) fault = "the re-read tree is wrong";
    if (fault.empty() && stages == 5 && rewritten != expected) fault = "the rewritten text is wrong";
    if (fault.empty() && !failed && stages != 5) fault = "a stage stopped without a failure";
  }
  detail::TArena::FreeSpareChunks();
  if (fault.empty() && Allocations.Live != liveBefore)
    fault = std::to_string(Allocations.Live - liveBefore) + " blocks left behind";
  return fault;
}

TEST(AllocationFailure, EveryFailingAllocationOfTheEngineEndsInBadAllocOrTheRightResult) {
  const std::u16string document = TenKilobyteDocument();
  ASSERT_GT(document.size(), 9000u);
  const std::u16string expected = Written(ParseJson(document));
  const long poolBlocksBefore = Allocations.PoolBlocks;
  bool failed = true;
  long failFrom = 1;
  for (; failed; ++failFrom) {
    const std::string fault = EngineTrial(document, expected, failFrom, failed);
    ASSERT_EQ(fault, "") << "allocation " << failFrom << " failing";
  }
  EXPECT_GT(Allocations.PoolBlocks, poolBlocksBefore) << "the node pool's entries are not this program's";
  std::printf("%ld trials\n", failFrom - 1);
}

// About 6 KB of standard JSON: 40 items with names, numbers and tags, and a meta object.
std::string ItemsDocument() {
  std::string text = R"({"meta":{"version":3,"owner":"a name long enough for a block of its own"},"items":[)";
  for (int i = 0; i < 40; ++i) {
    if (i > 0) text += ',';
    text += R"({"id":)" + std::to_string(i) + R"(,"name":"item number )" + std::to_string(i) + R"(","price":)" +
            std::to_string(i) + R"(.25,"tags":["a","b",")" + std::string(i % 7, 'x') + R"("]})";
  }
  return text + "]}";
}

// What a change that fails leaves: its value before or after it, its value before
// it, or some whole value (a change made in place, which stops part way).
enum class TLeaves { BeforeOrAfter, Before, Whole };
struct TCopyChange {
  TLeaves Leaves;
  std::function<void(Json&)> Change;
};

// The changes made to the copy, in turn: stores through slots (one past the end of an
// array, so that it grows), PushBack, Erase, a Patch of every kind of operation, a
// MergePatch, and a copy of the copy changed in turn.
const std::vector<TCopyChange>& CopyChanges() {
  constexpr TLeaves Either = TLeaves::BeforeOrAfter;
  static const std::vector<TCopyChange> changes = {
      {Either, [](Json& j) { j["items"][3]["name"] = "renamed, and long enough for a block of its own"; }},
      {Either,
       [](Json& j) {
         j["items"][7]["tags"].PushBack(Json::Object({{"k", {1, 2, 3}}}));
       }},
      {Either, [](Json& j) { j["meta"].Erase("version"); }},
      {Either,
       [](Json& j) {
         j["items"][44] = Json::Array({"grown", 1.5});
       }},
      {TLeaves::Before,
       [](Json& j) {
         j.Patch(Json::Parse(R"([{"op":"add","path":"/items/0/new","value":{"x":[1,2]}},
                                {"op":"remove","path":"/items/1"},
                                {"op":"replace","path":"/meta/owner","value":"another owner"},
                                {"op":"move","from":"/items/2","path":"/moved"},
                                {"op":"copy","from":"/items/5","path":"/items/-"},
                                {"op":"test","path":"/moved/id","value":3}])"));
       }},
      {TLeaves::Whole,
       [](Json& j) { j.MergePatch(Json::Parse(R"({"meta":{"owner":null,"extra":{"k":[1,2]}},"top":"level"})")); }},
      {Either,
       [](Json& j) {
         Json again = j;  // a copy of the copy, changed, then given back
         again["items"][0]["id"] = -1;
         j = again;
       }},
      {Either, [](Json& j) { j = Json::Diff(Json::Parse(ItemsDocument()), j); }},
  };
  return changes;
}

// One trial of the changes to a copy of `original` with allocations failing from
// `failFrom` on. `expected` holds the copy's text before each change and after the
// last. Answers what went wrong, empty when nothing did.
std::string FaceTrial(const Json& original, const std::vector<std::string>& expected, long failFrom, bool& failed) {
  detail::TArena::FreeSpareChunks();
  const long liveBefore = Allocations.Live;
  std::string fault;
  {
    const std::string before = original.Dump();
    Json copy = original;
    std::size_t done = 0;  // the changes that completed
    failed = false;
    try {
      const TFailFrom arm(failFrom);
      for (const TCopyChange& change : CopyChanges()) {
        change.Change(copy);
        ++done;
      }
    } catch (const std::bad_alloc&) {
      failed = true;
    } catch (const std::exception& error) {
      fault = error.what();
    }
    const std::string now = copy.Dump();
    if (fault.empty() && original.Dump() != before) fault = "the original changed";
    if (fault.empty() && !failed && done != CopyChanges().size()) fault = "a change stopped without a failure";
    if (fault.empty() && now != expected[done]) {
      const TLeaves leaves = done < CopyChanges().size() ? CopyChanges()[done].Leaves : TLeaves::Before;
      const bool allowed =
          failed && (leaves == TLeaves::Whole ? copy == Json::Parse(now)
                                              : leaves == TLeaves::BeforeOrAfter && now == expected[done + 1]);
      if (!allowed) fault = "the copy is left otherwise than change " + std::to_string(done) + " may leave it";
    }
  }
  detail::TArena::FreeSpareChunks();
  if (fault.empty() && Allocations.Live != liveBefore)
    fault = std::to_string(Allocations.Live - liveBefore) + " blocks left behind";
  return fault;
}

TEST(AllocationFailure, EveryFailingAllocationOfAChangeToACopyLeavesTheOriginalAndTheCopyWhole) {
  const Json original = Json::Parse(ItemsDocument());
  std::vector<std::string> expected{original.Dump()};
  {
    Json copy = original;
    for (const TCopyChange& change : CopyChanges()) {
      change.Change(copy);
      expected.push_back(copy.Dump());
    }
  }
  for (std::size_t at = 1; at < expected.size(); ++at) ASSERT_NE(expected[at], expected[at - 1]) << "change " << at;
  bool failed = true;
  long failFrom = 1;
  for (; failed; ++failFrom) {
    const std::string fault = FaceTrial(original, expected, failFrom, failed);
    ASSERT_EQ(fault, "") << "allocation " << failFrom << " failing";
  }
  std::printf("%ld trials\n", failFrom - 1);
}

// Hashes the events as they come, without taking memory, so that every allocation
// that fails is the reader's.
struct TEventHash {
  std::uint64_t Hash = 14695981039346656037u;
  void Mix(std::string_view kind, std::string_view bytes = {}) {
    for (const std::string_view part : {kind, bytes, std::string_view("\n")})
      for (const char c : part) Hash = (Hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  }
  bool Null() { return Mix("null"), true; }
  bool Boolean(bool value) { return Mix(value ? "true" : "false"), true; }
  bool Integer(std::int64_t value) {
    return Mix("i", std::string_view(reinterpret_cast<const char*>(&value), sizeof value)), true;
  }
  bool Double(double value) {
    return Mix("d", std::string_view(reinterpret_cast<const char*>(&value), sizeof value)), true;
  }
  bool String(std::string_view text) { return Mix("s", text), true; }
  bool Key(std::string_view name) { return Mix("k", name), true; }
  bool StartObject() { return Mix("{"), true; }
  bool EndObject() { return Mix("}"), true; }
  bool StartArray() { return Mix("["), true; }
  bool EndArray() { return Mix("]"), true; }
};

// The document in pieces of 7 bytes, so that tokens are cut and kept across pieces,
// with texts longer than any buffer the reader starts with.
bool ReadEvents(std::string_view text, TEventHash& events) {
  JsonEventReader reader;
  for (std::size_t at = 0; at < text.size(); at += 7)
    if (!reader.Feed(text.substr(at, 7), events)) return false;
  return reader.Finish(events);
}

TEST(AllocationFailure, EveryFailingAllocationOfTheEventReaderEndsInBadAllocOrTheSameEvents) {
  const std::string document = "[" + ItemsDocument() + "," + Json(std::string(5000, 'z') + "\xc3\xa9").Dump() + "]";
  TEventHash expected;
  ASSERT_TRUE(ReadEvents(document, expected));
  bool failed = true;
  long failFrom = 1;
  for (; failed; ++failFrom) {
    detail::TArena::FreeSpareChunks();
    const long liveBefore = Allocations.Live;
    TEventHash events;
    bool read = false;
    failed = false;
    try {
      const TFailFrom arm(failFrom);
      read = ReadEvents(document, events);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    if (!failed) {
      ASSERT_TRUE(read) << "the read failed without a failing allocation, allocation " << failFrom;
      ASSERT_EQ(events.Hash, expected.Hash) << "other events, allocation " << failFrom << " failing";
    }
    detail::TArena::FreeSpareChunks();
    ASSERT_EQ(Allocations.Live, liveBefore) << "blocks left behind when allocation " << failFrom << " failed";
  }
  std::printf("%ld trials\n", failFrom - 1);
}

std::vector<std::string> Slots() { return testing_support::SlotTexts({GetWind, GetData, GetText, GetIcon}); }

// The sweep over one JsonIn call, under the calling thread's code page: a first
// document fills every slot, then the bundled sample, which changes every slot, is
// fed with allocations failing from N on.
void SweepJsonIn() {
  const std::string before =
      WideToAnsi(Utf8ToUtf16(R"({"weather":[{"now":{"wind_direction":"an old wind"},"future":[)"
                             R"({"low":1,"high":2,"text":"x/y","code1":"c1"},{"low":3,"high":4,"text":"t2","code1":5},)"
                             R"({"low":"a text long enough for a block","high":6,"text":"t3","code1":[7]},)"
                             R"({"low":8,"high":9,"text":"t4","code1":{"c":4}}]}]})"));
  const std::string sample = WideToAnsi(Utf8ToUtf16(ReadFile(TRELLIS_SOURCE_DIR "/samples/weather.json")));
  ASSERT_FALSE(sample.empty());
  // Each slot then holds the old text twice over (current and replaced), as it does
  // again after every trial, so that the number of blocks out is the same each time.
  const auto fillWithOld = [&before] {
    JsonIn(before.c_str());
    JsonIn(before.c_str());
  };
  JsonIn(sample.c_str());
  const std::vector<std::string> newSlots = Slots();
  fillWithOld();
  const std::vector<std::string> oldSlots = Slots();
  for (std::size_t slot = 0; slot < oldSlots.size(); ++slot) ASSERT_NE(oldSlots[slot], newSlots[slot]) << slot;

  long failFrom = 1;
  for (bool changed = false; !changed; ++failFrom) {
    detail::TArena::FreeSpareChunks();
    const long liveBefore = Allocations.Live;
    {
      const TFailFrom arm(failFrom);
      JsonIn(sample.c_str());
    }
    {
      const std::vector<std::string> slots = Slots();
      changed = slots == newSlots;
      for (std::size_t slot = 0; slot < slots.size(); ++slot)
        ASSERT_TRUE(slots[slot] == oldSlots[slot] || slots[slot] == newSlots[slot])
            << "slot " << slot << " after allocation " << failFrom << " failed: [" << slots[slot] << "]";
    }
    fillWithOld();
    detail::TArena::FreeSpareChunks();
    ASSERT_EQ(Allocations.Live, liveBefore) << "blocks left behind when allocation " << failFrom << " failed";
  }
  std::printf("%ld trials\n", failFrom - 1);
}

TEST(AllocationFailure, EveryFailingAllocationOfJsonInLeavesEachSlotOldOrNew) {
  ASSERT_NO_FATAL_FAILURE(SweepJsonIn());
#ifndef _WIN32
  // Code page 936 converts through the C library's iconv and the converter pool.
  const testing_support::TScopedThreadLocale gbk("zh_CN.GBK");
  ASSERT_TRUE(gbk.Active()) << gbk.Missing();
  ASSERT_NO_FATAL_FAILURE(SweepJsonIn());
#endif
}

}  // namespace
}  // namespace trellis
