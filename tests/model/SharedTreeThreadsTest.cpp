// One tree that nobody changes, read by many threads at once: writing its text,
// measuring it, comparing, validating and copying it keep what they have visited in
// their own walk, so every thread gets the complete answer a lone reader gets, also
// for a tree that contains itself. Meant to run under ThreadSanitizer (.ci/tsan.sh)
// as well as in the ordinary builds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/ValueBuilders.h"
#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/reading/Reader.h"

namespace trellis {
namespace {

constexpr int ThreadCount = 8;
constexpr int Rounds = 40;

using testing_support::ArrayWith;
using testing_support::ObjectWith;

// Rules that walk every member, and whose enumeration reads the text of the tree's
// containers (through the serializer) as it checks them.
constexpr std::u16string_view Rules =
    u"{type: 'map', mapping: {"
    u"  name: {type: 'str', required: true},"
    u"  count: {type: 'int', range: {min: 0}},"
    u"  list: {type: 'seq', sequence: {type: 'any', enum: ['[1,2]', '{}']}},"
    u"  self: {type: 'any', enum: ['not its text']},"
    u"  meta: {type: 'any', enum: ['not its text']}}}";

void Count(void* reports, TJsonSchemaError, const std::u16string&) { ++*static_cast<int*>(reports); }

// Everything one reader gets from the tree.
struct TReading {
  std::u16string Text;
  std::u16string IndentedText;
  std::int32_t Measured = 0;
  TJsonComparison Order = cmIncomparable;
  bool Valid = false;
  int Reports = 0;
  std::u16string CopyText;
  friend bool operator==(const TReading&, const TReading&) = default;
};

TReading Read(const TJsonRef& tree) {
  TReading reading;
  reading.Text = tree->ToJsonText(false, false);
  reading.IndentedText = tree->ToJsonText(true, true);
  reading.Measured = tree->MeasureText(true, false);
  const TJsonTableString& members = *tree->ToTable();
  reading.Order = members.GetMember(u"count")->CompareWith(members.GetMember(u"name"));
  reading.Valid = tree->ValidateWithText(Rules, u"", &Count, &reading.Reports);
  reading.CopyText = tree->DeepCopy()->ToJsonText(false, false);
  return reading;
}

// A document with every kind of container and scalar, members shared between two
// places, and, when asked, members that lead back to the tree and to a list.
TJsonRef NewTree(bool containsItself) {
  TJsonRef tree = ParseJson(
      u"{\"name\": \"shared \\u00e9\", \"count\": 12, \"ratio\": 0.25, \"price\": 3, \"on\": true, \"none\": null,"
      u" \"list\": [[1, 2], {}, \"text\", [3, [4, [5]]]],"
      u" \"meta\": {\"tags\": [\"a\", \"b\"], \"deep\": {\"x\": {\"y\": {\"z\": 1}}}}}");
  TJsonTableString& members = *tree->ToTable();
  members.PutMember(u"again", members.GetMember(u"meta"));
  if (containsItself) {
    const TJsonRef list = members.GetMember(u"list");
    list->ToArray()->AppendElement(list);
    members.PutMember(u"self", tree);
    members.GetMember(u"meta")->ToTable()->PutMember(u"root", ArrayWith({tree, ObjectWith({{u"up", tree}})}));
  }
  return tree;
}

TEST(SharedTreeThreads, EveryReaderOfOneTreeGetsTheWholeAnswer) {
  for (const bool containsItself : {false, true}) {
    const TJsonRef tree = NewTree(containsItself);
    const TReading alone = Read(tree);
    ASSERT_FALSE(alone.Text.empty());
    ASSERT_GT(alone.Reports, 0);  // the enumerations fail, having read the containers' texts

    std::atomic<int> waiting{0};
    std::vector<std::vector<TReading>> readings(ThreadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t) {
      threads.emplace_back([&tree, &waiting, &readings, t] {
        waiting.fetch_add(1);
        while (waiting.load() < ThreadCount) std::this_thread::yield();
        for (int round = 0; round < Rounds; ++round) readings[t].push_back(Read(tree));
      });
    }
    for (std::thread& thread : threads) thread.join();

    int differing = 0;
    for (const std::vector<TReading>& own : readings) {
      for (const TReading& reading : own) differing += reading == alone ? 0 : 1;
    }
    EXPECT_EQ(differing, 0) << (containsItself ? "the tree that contains itself" : "the plain tree");
    EXPECT_FALSE(tree->GetVisiting());
    if (containsItself) tree->ClearContent(true);
  }
}

}  // namespace
}  // namespace trellis
