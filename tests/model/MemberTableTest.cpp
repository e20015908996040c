// Tests of the member table: hashing and text helpers, member order, the counting
// rules of put/replace/delete, lookups by mode, the cursor, and a randomized run
// against a simple model that checks the AVL shape after every step.
#include "trellis/model/MemberTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/CollidingNames.h"
#include "support/TreeChecks.h"
#include "trellis/model/JsonValue.h"

namespace trellis {
namespace {

std::int32_t CountOf(const TJsonRef& value) { return TJsonValue::Of(value)->RefCount(); }

std::vector<std::u16string> InputOrderNames(const TJsonAvlTree& tree) {
  std::vector<const TJsonAvlEntry*> entries;
  tree.AppendInInputOrder(entries);
  std::vector<std::u16string> names;
  for (const TJsonAvlEntry* entry : entries) names.emplace_back(entry->Name());
  return names;
}

std::vector<std::u16string> WalkNames(const TJsonAvlTree& tree) {
  std::vector<std::u16string> names;
  TJsonAvlIterator cursor = tree.NewCursor();
  for (cursor.Rewind(); const TJsonAvlEntry* entry = cursor.CurrentEntry(); cursor.Advance()) {
    names.emplace_back(entry->Name());
  }
  return names;
}

using detail::TJsonMemberIndex;
using testing_support::ExpectSoundTree;

TEST(NameHash, MatchesTheFixedFormula) {
  struct Case {
    std::u16string name;
    std::uint32_t hash;
  };
  const Case cases[] = {
      {u"", 0},
      {u"a", 0x9E370062u},
      {u"b", 0x9E370063u},
      {u"ab", 0x9E370062u * 129u + u'b' + 0x9E370001u},
      {std::u16string(u"a\0", 2), 0x9E370062u * 129u + 0x9E370001u},  // inner zero units count
      {u"\uFFFF", 0xFFFFu + 0x9E370001u},
  };
  for (const Case& c : cases) EXPECT_EQ(TJsonAvlEntry::NameHash(c.name), c.hash);
}

// A member put with its name as a view and that name's hash is the member the
// owning form makes.
// A name lives in its entry's block, a pool block up to 112 units and a heap block
// beyond: every length comes back whole, inner zero units included.
TEST(MemberTable, PuttingANameViewWithItsHashMakesTheSameEntry) {
  TJsonTableString table;
  std::vector<std::u16string> names = {u"", u"a", u"ab", std::u16string(u"a\0b", 3), u"name_longer_than_seven"};
  for (const std::size_t length : {4u, 5u, 112u, 113u, 1000u}) names.emplace_back(length, u'n');
  for (const std::u16string& name : names) {
    table.PutMember(std::u16string_view(name), TJsonAvlEntry::NameHash(name), NewInteger(1));
    table.PutMember(name, NewInteger(2));  // the same member: replaced
  }
  EXPECT_EQ(table.EntryCount(), static_cast<std::int32_t>(names.size()));
  TJsonAvlIterator cursor(table);
  for (cursor.Rewind(); const TJsonAvlEntry* entry = cursor.CurrentEntry(); cursor.Advance()) {
    EXPECT_EQ(entry->HashCode, TJsonAvlEntry::NameHash(entry->Name()));
    EXPECT_EQ(entry->GetEntryValue()->ToInteger(), 2);
  }
  std::vector<std::u16string> walked = WalkNames(table);
  std::sort(walked.begin(), walked.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(walked, names);
}

// The hash folds four units at a time: every length and every unit value at each
// place give what the one-unit formula gives.
TEST(NameHash, FoldedUnitsAgreeWithOneUnitAtATime) {
  const auto oneAtATime = [](std::u16string_view name) {
    std::uint32_t hash = 0;
    for (const char16_t unit : name) hash = hash * 129u + static_cast<std::uint16_t>(unit) + 0x9E370001u;
    return hash;
  };
  const char16_t units[] = {u'a', u'Z', u'0', 0, 0x7F, 0xE9, 0xD800, 0xFFFF};
  for (std::size_t length = 0; length <= 13; ++length) {
    for (std::size_t place = 0; place < length; ++place) {
      for (const char16_t unit : units) {
        std::u16string name(length, u'k');
        name[place] = unit;
        ASSERT_EQ(TJsonAvlEntry::NameHash(name), oneAtATime(name)) << length << " " << place;
      }
    }
  }
}

TEST(WideText, CompareAndLength) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int sign;
  };
  const Case cases[] = {
      {u"", u"", 0},       {u"a", u"b", -1},      {u"b", u"a", 1},   {u"a", u"ab", -1},
      {u"\uFFFF", u"a", 1},  // units compare as unsigned 16-bit numbers
      {nullptr, u"", 0},   {nullptr, u"a", -1},   {u"a\0b", u"a", 0},  // an inner zero ends the text
  };
  for (const Case& c : cases) {
    const int result = CompareWide(c.a, c.b);
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
  }
  EXPECT_EQ(CompareWide(u"a", u"ab"), -int{u'b'});
  EXPECT_EQ(CompareWideN(u"abc", u"abd", 2), 0);
  EXPECT_LT(CompareWideN(u"abc", u"abd", 3), 0);
  EXPECT_EQ(CompareWideN(u"x", u"y", 0), 0);
  EXPECT_EQ(CompareWideN(u"a", u"a", 10), 0);  // stops at the common end
  EXPECT_EQ(WideLength(nullptr), 0);
  EXPECT_EQ(WideLength(u""), 0);
  EXPECT_EQ(WideLength(u"abc"), 3);
}

// Members of one hash run by their names compared whole: zero units are units like
// any other, and of two names where one is the start of the other the shorter comes
// first, so names without a zero order as they do compared as zero-terminated texts.
TEST(MemberTable, NamesCompareWholeZeroUnitsIncluded) {
  struct Case {
    std::u16string a, b;
    int sign;
  };
  const Case cases[] = {
      {u"a", u"a", 0},
      {u"a", u"b", -1},
      {u"a", u"ab", -1},
      {u"ab", u"a", 1},
      {u"\uFFFF", u"a", 1},
      {std::u16string(u"a\0b", 3), std::u16string(u"a\0b", 3), 0},
      {std::u16string(u"a\0b", 3), u"a", 1},
      {u"a", std::u16string(u"a\0", 2), -1},
      {std::u16string(u"a\0", 2), std::u16string(u"a\0\0", 3), -1},
      {std::u16string(u"a\0b", 3), std::u16string(u"a\0c", 3), -1},
      {std::u16string(u"a\0b", 3), u"ab", -1},
  };
  for (const Case& c : cases) {
    TJsonAvlEntry* const a = TJsonAvlEntry::Make(c.a, nullptr);
    TJsonAvlEntry* const b = TJsonAvlEntry::Make(c.b, nullptr);
    const int byName = TJsonAvlTree::CompareNameWithEntry(c.a, *b);
    const int byEntry = TJsonAvlTree::CompareEntries(*a, *b);
    EXPECT_EQ((byName > 0) - (byName < 0), c.sign) << testing::PrintToString(c.a);
    EXPECT_EQ((byEntry > 0) - (byEntry < 0), c.sign) << testing::PrintToString(c.a);
    TJsonAvlEntry::Free(a);
    TJsonAvlEntry::Free(b);
  }
  // Two names of one hash that differ only past a zero are two members.
  const std::u16string first(u"x\0A\u00C8", 4), second(u"x\0BG", 4);
  ASSERT_EQ(TJsonAvlEntry::NameHash(first), TJsonAvlEntry::NameHash(second));
  TJsonTableString table;
  table.PutMember(second, NewInteger(2));
  table.PutMember(first, NewInteger(1));
  EXPECT_EQ(WalkNames(table), (std::vector<std::u16string>{first, second}));
  EXPECT_EQ(table.GetMember(first)->ToInteger(), 1);
  EXPECT_EQ(table.GetMember(second)->ToInteger(), 2);
  TJsonRef out;
  table.DeleteMember(second, out);
  EXPECT_EQ(out->ToInteger(), 2);
  EXPECT_EQ(WalkNames(table), (std::vector<std::u16string>{first}));
}

// The table remembers the order members were added in, beside its hash order: a put
// of a name it has keeps the place, a new name comes last, a deletion leaves the
// others as they were, and a name put again after its deletion is new.
TEST(MemberTable, RemembersTheOrderMembersWereAddedIn) {
  TJsonTableString table;
  using TNames = std::vector<std::u16string>;
  struct Step {
    std::u16string name;
    bool put;  // else delete
    TNames expected;
  };
  const Step steps[] = {
      {u"a", true, {u"a"}},
      {u"b", true, {u"a", u"b"}},
      {u"c", true, {u"a", u"b", u"c"}},
      {u"a", true, {u"a", u"b", u"c"}},
      {u"b", false, {u"a", u"c"}},
      {u"", true, {u"a", u"c", u""}},
      {u"b", true, {u"a", u"c", u"", u"b"}},
      {u"a", false, {u"c", u"", u"b"}},
      {u"x", false, {u"c", u"", u"b"}},
  };
  for (const Step& step : steps) {
    if (step.put) {
      table.PutMember(step.name, NewInteger(1));
    } else {
      TJsonRef out;
      table.DeleteMember(step.name, out);
    }
    EXPECT_EQ(InputOrderNames(table), step.expected) << testing::PrintToString(step.name);
  }
  EXPECT_EQ(WalkNames(table), (TNames{u"c", u"b", u""}));  // the walk stays in hash order
  table.RemoveAllEntries(false);
  table.PutMember(u"z", NewNull());
  EXPECT_EQ(InputOrderNames(table), (TNames{u"z"}));
}

// A tree whose next place can be set, to reach the end of the places.
class TPlacedTree : public TJsonAvlTree {
 public:
  void SetNextPlace(std::uint32_t place) { NextPlace = place; }
  std::uint32_t PlaceAfter() const { return NextPlace; }
  static constexpr std::uint32_t Last = LastPlace;
};

// When the places run out, the members are numbered again from 0 in their order, and
// the new member follows them.
TEST(MemberTable, PlacesThatRunOutAreNumberedAgain) {
  TPlacedTree tree;
  for (const char16_t* name : {u"p", u"q"}) tree.AddEntry(TJsonAvlEntry::Make(name, nullptr));
  tree.SetNextPlace(TPlacedTree::Last - 1);
  tree.AddEntry(TJsonAvlEntry::Make(u"r", nullptr));  // takes the last but one place
  tree.AddEntry(TJsonAvlEntry::Make(u"s", nullptr));  // finds the last: renumbers
  EXPECT_EQ(InputOrderNames(tree), (std::vector<std::u16string>{u"p", u"q", u"r", u"s"}));
  EXPECT_EQ(tree.FindEntry(u"s", fmExact)->Place, 3u);
  EXPECT_EQ(tree.PlaceAfter(), 4u);
}

// Members that share a place (a copied member given the place of one already there)
// come in member order among themselves, wherever the others' places leave gaps.
TEST(MemberTable, MembersSharingAPlaceComeInMemberOrder) {
  TJsonTableString table;
  for (const char16_t* name : {u"a", u"b", u"x"}) table.PutMember(name, NewNull());
  TJsonRef out;
  table.DeleteMember(u"x", out);
  table.PutCopiedMember(u"c", TJsonAvlEntry::NameHash(u"c"), NewNull(), 0);  // "c" orders before "a"
  EXPECT_EQ(InputOrderNames(table), (std::vector<std::u16string>{u"c", u"a", u"b"}));
  table.PutCopiedMember(u"d", TJsonAvlEntry::NameHash(u"d"), NewNull(), 7);
  EXPECT_EQ(InputOrderNames(table), (std::vector<std::u16string>{u"c", u"a", u"b", u"d"}));
}

TEST(MemberTable, WalksInHashOrderWithTheEmptyNameLast) {
  TJsonTableString table;
  for (const char16_t* name : {u"a", u"", u"b", u"c"}) table.PutMember(name, NewNull());
  EXPECT_EQ(WalkNames(table), (std::vector<std::u16string>{u"c", u"b", u"a", u""}));
}

TEST(MemberTable, CollidingHashesRunByName) {
  // 'A'*129 + 0xC8 == 'B'*129 + 'G', so these two names share a hash.
  const std::u16string first = u"A\u00C8", second = u"BG";
  ASSERT_EQ(TJsonAvlEntry::NameHash(first), TJsonAvlEntry::NameHash(second));
  TJsonTableString table;
  table.PutMember(second, NewInteger(2));
  table.PutMember(first, NewInteger(1));
  EXPECT_EQ(WalkNames(table), (std::vector<std::u16string>{first, second}));
  EXPECT_EQ(table.GetMember(second)->ToInteger(), 2);  // found, not confused with its twin
  TJsonRef out;
  table.DeleteMember(first, out);
  EXPECT_TRUE(out);
  EXPECT_EQ(WalkNames(table), (std::vector<std::u16string>{second}));
}

TEST(MemberTable, ReplacingKeepsThePlaceAndReleasesOnlyTheTablesReference) {
  TJsonTableString table;
  TJsonRef first = NewObject();
  first->ToTable()->PutMember(u"inner", NewInteger(1));
  table.PutMember(u"x", NewNull());
  table.PutMember(u"k", first);
  table.PutMember(u"y", NewNull());
  const std::vector<std::u16string> before = WalkNames(table);
  EXPECT_EQ(CountOf(first), 2);

  TJsonRef second = NewInteger(2);
  table.PutMember(u"k", second);
  EXPECT_EQ(table.EntryCount(), 3);
  EXPECT_EQ(WalkNames(table), before);
  EXPECT_EQ(CountOf(first), 1);
  EXPECT_EQ(first->ToTable()->EntryCount(), 1);  // content left intact
  EXPECT_EQ(CountOf(second), 2);
  EXPECT_EQ(table.GetMember(u"k"), second);
}

TEST(MemberTable, PuttingTheHeldValueAgainKeepsItsCount) {
  TJsonTableString table;
  TJsonRef value = NewInteger(7);
  table.PutMember(u"k", value);
  table.PutMember(u"k", value);
  EXPECT_EQ(CountOf(value), 2);
  EXPECT_EQ(table.EntryCount(), 1);
}

TEST(MemberTable, AbsentValuesAreMembersUntilCompacted) {
  TJsonTableString table;
  table.PutMember(u"gone", nullptr);
  table.PutMember(u"kept", NewNull());
  EXPECT_EQ(table.EntryCount(), 2);
  EXPECT_FALSE(table.GetMember(u"gone"));
  EXPECT_FALSE(table.GetMember(u"missing"));
  ASSERT_NE(table.FindEntry(u"gone", fmExact), nullptr);
  EXPECT_EQ(table.FindEntry(u"gone", fmExact)->MemberValue, nullptr);
  table.CompactMembers(false);
  EXPECT_EQ(table.EntryCount(), 1);
  EXPECT_EQ(WalkNames(table), (std::vector<std::u16string>{u"kept"}));
}

TEST(MemberTable, DeepCompactionReachesNestedValues) {
  TJsonTableString table;
  TJsonRef inner = NewObject();
  inner->ToTable()->PutMember(u"gone", nullptr);
  inner->ToTable()->PutMember(u"kept", NewNull());
  table.PutMember(u"inner", inner);
  table.PutMember(u"gone", nullptr);
  table.CompactMembers(true);
  EXPECT_EQ(table.EntryCount(), 1);
  EXPECT_EQ(inner->ToTable()->EntryCount(), 1);
}

TEST(MemberTable, DeleteHandsOutTheValueOrLeavesOutAlone) {
  TJsonTableString table;
  TJsonRef value = NewInteger(1);
  table.PutMember(u"k", value);
  TJsonRef out = NewNull();
  const TJsonRef marker = out;
  table.DeleteMember(u"missing", out);
  EXPECT_EQ(out, marker);
  table.DeleteMember(u"k", out);
  EXPECT_EQ(out, value);
  EXPECT_EQ(CountOf(value), 2);  // ours and the one handed out
  EXPECT_EQ(table.EntryCount(), 0);
  EXPECT_EQ(table.RootEntry(), nullptr);
}

TEST(MemberTable, FindEntryModes) {
  TJsonTableString table;
  for (const char16_t* name : {u"a", u"b", u"c", u"e"}) table.PutMember(name, NewNull());
  // Member order is e, c, b, a ("d" would sit between e and c).
  struct Case {
    const char16_t* name;
    int mode;
    const char16_t* expected;  // null: none
  };
  const Case cases[] = {
      {u"c", fmExact, u"c"},
      {u"c", 0, nullptr},
      {u"d", fmExact, nullptr},
      {u"c", fmPreceding, u"e"},
      {u"c", fmFollowing, u"b"},
      {u"c", fmExact | fmPreceding, u"c"},
      {u"d", fmExact | fmPreceding, u"e"},
      {u"d", fmExact | fmFollowing, u"c"},
      {u"d", fmPreceding | fmFollowing, u"e"},  // preceding governs
      {u"e", fmPreceding, nullptr},
      {u"a", fmFollowing, nullptr},
  };
  for (const Case& c : cases) {
    const TJsonAvlEntry* found = table.FindEntry(c.name, static_cast<TJsonFindMode>(c.mode));
    if (!c.expected) {
      EXPECT_EQ(found, nullptr) << "mode " << c.mode;
    } else {
      ASSERT_NE(found, nullptr) << "mode " << c.mode;
      EXPECT_EQ(found->Name(), c.expected) << "mode " << c.mode;
    }
  }
}

TEST(MemberTable, CursorOnEmptyAndPastTheEnd) {
  TJsonTableString table;
  TJsonAvlIterator cursor = table.NewCursor();
  EXPECT_EQ(cursor.CurrentEntry(), nullptr);  // not positioned
  cursor.Rewind();
  EXPECT_EQ(cursor.CurrentEntry(), nullptr);
  cursor.Advance();
  EXPECT_EQ(cursor.CurrentEntry(), nullptr);

  table.PutMember(u"only", NewNull());
  cursor.Rewind();
  ASSERT_NE(cursor.CurrentEntry(), nullptr);
  cursor.Advance();
  EXPECT_EQ(cursor.CurrentEntry(), nullptr);
  cursor.Advance();
  EXPECT_EQ(cursor.CurrentEntry(), nullptr);
}

TEST(MemberTable, RemoveAllReleasesEveryValueOnce) {
  TJsonRef shared = NewInteger(3);
  {
    TJsonTableString table;
    for (int i = 0; i < 100; ++i) table.PutMember(std::u16string(1, static_cast<char16_t>(u'0' + i)), shared);
    table.PutMember(u"absent", nullptr);
    EXPECT_EQ(CountOf(shared), 101);
    table.RemoveAllEntries(false);
    EXPECT_EQ(CountOf(shared), 1);
    EXPECT_EQ(table.EntryCount(), 0);
    EXPECT_EQ(table.RootEntry(), nullptr);
    table.PutMember(u"again", shared);  // usable after emptying; destruction releases
  }
  EXPECT_EQ(CountOf(shared), 1);
}

// Puts and deletes of names drawn from a pool against a map: a small table, and one
// that grows past TJsonMemberIndex::IndexedMembers, so that its hash index is built,
// grown, searched and thinned out as the tree changes.
struct TRandomTableCase {
  int Names;
  int Letters;
  int Steps;
};

void RunAgainstAModel(const TRandomTableCase& shape) {
  std::mt19937 random(20261222);
  TJsonTableString table;
  std::map<std::u16string, TJsonRef> model;
  std::vector<std::u16string> added;  // the model's names in the order they were added
  std::vector<std::u16string> pool;
  for (int i = 0; i < shape.Names; ++i) {
    std::u16string name;
    for (int length = random() % 4; length >= 0; --length)
      name += static_cast<char16_t>(u'a' + random() % shape.Letters);
    pool.push_back(name);
  }
  pool.push_back(u"");
  pool.push_back(u"A\u00C8");  // a hash collision pair
  pool.push_back(u"BG");

  for (int step = 0; step < shape.Steps; ++step) {
    const std::u16string& name = pool[random() % pool.size()];
    const unsigned action = random() % 10;
    if (action < 6) {
      TJsonRef value = action == 0 ? TJsonRef() : NewInteger(step);
      TJsonRef previous = model.count(name) ? model[name] : TJsonRef();
      table.PutMember(name, value);
      if (!model.count(name)) added.push_back(name);
      model[name] = value;
      if (previous && previous != value) {
        ASSERT_EQ(CountOf(previous), 1);
      }
      if (value) {
        ASSERT_EQ(CountOf(value), 3);  // ours, the model's, the table's
      }
    } else {
      TJsonRef out = NewNull();
      const TJsonRef marker = out;
      table.DeleteMember(name, out);
      const auto found = model.find(name);
      if (found == model.end()) {
        ASSERT_EQ(out, marker);
      } else {
        ASSERT_EQ(out, found->second);
        model.erase(found);
        added.erase(std::find(added.begin(), added.end(), name));
      }
    }
    ASSERT_EQ(table.FindEntry(name, fmExact) != nullptr, model.count(name) == 1) << "step " << step;
    ASSERT_NO_FATAL_FAILURE(ExpectSoundTree(table, model.size()));
    if (step % 16 == 0) {
      ASSERT_EQ(InputOrderNames(table), added) << "step " << step;
    }
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_EQ(InputOrderNames(table), added);
  for (const auto& [name, value] : model) EXPECT_EQ(table.GetMember(name), value);
  for (const std::u16string& name : pool) {
    if (!model.count(name)) {
      EXPECT_EQ(table.FindEntry(name, fmExact), nullptr);
    }
  }
  std::shuffle(pool.begin(), pool.end(), random);
  for (const std::u16string& name : pool) {
    TJsonRef out;
    table.DeleteMember(name, out);
    model.erase(name);
    ASSERT_NO_FATAL_FAILURE(ExpectSoundTree(table, model.size()));
  }
  EXPECT_EQ(table.RootEntry(), nullptr);
}

TEST(MemberTable, RandomizedAgainstAModel) {
  const TRandomTableCase cases[] = {{400, 6, 4000}, {6000, 26, 16000}};
  for (const TRandomTableCase& shape : cases) {
    SCOPED_TRACE(shape.Names);
    RunAgainstAModel(shape);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The large-table test needs an optimised build without sanitizers (about 1 GB).
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define TRELLIS_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TRELLIS_TEST_SANITIZED 1
#endif
#if defined(NDEBUG) && !defined(TRELLIS_TEST_SANITIZED)
constexpr bool LargeTablesEnabled = true;
#else
constexpr bool LargeTablesEnabled = false;
#endif

// Three non-zero units, distinct for every index below 60000 * 60000.
std::u16string LargeName(std::uint32_t index, char16_t tag) {
  return {static_cast<char16_t>(1 + index % 60000), static_cast<char16_t>(1 + index / 60000), tag};
}

// A tree whose index can be looked at: whether it has one, and for how many members.
class TInspectedTree : public TJsonAvlTree {
 public:
  bool HasIndex() const { return Indexed; }
  bool IndexHasRoomFor(std::size_t members) const { return Indexed && Top.Index->HasRoomFor(members); }
};

// A run of puts for AddEntries: the names in the order they are put, drawn from a
// pool that holds a colliding pair and two names that share a hash and differ only
// past a zero unit (two members), with what the tables hold before.
struct TPutRun {
  const char* Label;
  std::vector<std::u16string> Before;
  std::vector<std::u16string> Puts;
};

std::vector<std::u16string> DrawnNames(int count, int poolSize, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::u16string> pool = {u"A\u00C8", u"BG", std::u16string(u"x\0A\u00C8", 4), std::u16string(u"x\0BG", 4),
                                      u""};
  while (static_cast<int>(pool.size()) < poolSize) pool.push_back(LargeName(pool.size(), u'p'));
  std::vector<std::u16string> names;
  for (int i = 0; i < count; ++i) names.push_back(pool[random() % pool.size()]);
  return names;
}

// `count` names of one hash, and every seventh of them again.
std::vector<std::u16string> OneHashTwice(std::size_t count) {
  std::vector<std::u16string> names = testing_support::NamesOfOneHash(12, count);
  for (std::size_t at = 0; at < count; at += 7) names.push_back(names[(at * 5) % count]);
  return names;
}

// `count` distinct names, then `repeats` of them again.
std::vector<std::u16string> DistinctThenRepeated(int count, int repeats) {
  std::vector<std::u16string> names;
  for (int i = 0; i < count; ++i) names.push_back(LargeName(i, u'd'));
  for (int i = 0; i < repeats; ++i) names.push_back(LargeName(i * 7 % count, u'd'));
  return names;
}

// AddEntries against AddEntry one put at a time: the same entries hold the same
// values in the same order (the first of a name keeps its units), every value left
// out has only our reference, the index is there with the same room or absent in
// both, the shape is a sound AVL tree, and the list after the run comes back.
void ExpectAddedAsOneAtATime(const TPutRun& run) {
  SCOPED_TRACE(run.Label);
  const auto put = [](std::u16string_view name, const TJsonRef& value) {
    return TJsonAvlEntry::Make(name, TJsonRef(value).Detach());
  };
  TInspectedTree oneByOne;
  TInspectedTree atOnce;
  for (const std::u16string& name : run.Before) {
    oneByOne.AddEntry(put(name, nullptr));
    atOnce.AddEntry(put(name, nullptr));
  }
  std::vector<TJsonRef> values;
  TJsonAvlEntry* const after = put(u"after", nullptr);
  TJsonAvlEntry* latest = after;
  for (std::size_t at = 0; at < run.Puts.size(); ++at) {
    values.push_back(at % 5 == 4 ? TJsonRef() : NewInteger(static_cast<std::int64_t>(at)));
    oneByOne.AddEntry(put(run.Puts[at], values.back()));
    TJsonAvlEntry* const entry = put(run.Puts[at], values.back());
    entry->GreaterChild = latest;
    latest = entry;
  }
  EXPECT_EQ(atOnce.AddEntries(latest, static_cast<std::int32_t>(run.Puts.size())), after);
  TJsonAvlEntry::Free(after);

  ASSERT_NO_FATAL_FAILURE(testing_support::ExpectSoundTree(atOnce, oneByOne.EntryCount()));
  TJsonAvlIterator expected = oneByOne.NewCursor();
  TJsonAvlIterator actual = atOnce.NewCursor();
  for (expected.Rewind(), actual.Rewind(); expected.CurrentEntry(); expected.Advance(), actual.Advance()) {
    ASSERT_EQ(std::u16string(actual.CurrentEntry()->Name()), std::u16string(expected.CurrentEntry()->Name()));
    ASSERT_EQ(actual.CurrentEntry()->MemberValue, expected.CurrentEntry()->MemberValue);
  }
  for (const TJsonRef& value : values) {
    if (value) {
      EXPECT_TRUE(CountOf(value) == 1 || CountOf(value) == 3);
    }
  }
  EXPECT_EQ(atOnce.HasIndex(), oneByOne.HasIndex());
  for (std::size_t members = 768; members <= 12288; members *= 2)
    EXPECT_EQ(atOnce.IndexHasRoomFor(members), oneByOne.IndexHasRoomFor(members)) << members;
  for (const std::u16string& name : run.Puts) EXPECT_NE(atOnce.FindEntry(name, fmExact), nullptr);
  EXPECT_EQ(InputOrderNames(atOnce), InputOrderNames(oneByOne));
}

TEST(MemberTable, AddingAReadRunMatchesAddingOneAtATime) {
  const std::int32_t indexed = TJsonMemberIndex::IndexedMembers;
  const TPutRun runs[] = {
      {"none", {}, {}},
      {"one", {}, {u"a"}},
      {"two in order", {}, {u"b", u"a"}},
      {"two against order", {}, {u"a", u"b"}},
      {"a name twice", {}, {u"a", u"a"}},
      {"a colliding pair", {}, {u"BG", u"A\u00C8"}},
      {"colliding past a zero unit", {}, {std::u16string(u"x\0BG", 4), std::u16string(u"x\0A\u00C8", 4)}},
      {"three", {}, {u"c", u"a", u"b"}},
      {"sixteen", {}, DrawnNames(16, 1000, 1)},
      {"seventeen", {}, DrawnNames(17, 1000, 2)},
      {"sixty-four", {}, DrawnNames(64, 1000, 3)},
      {"sixty-five", {}, DrawnNames(65, 1000, 4)},
      {"forty from eight names", {}, DrawnNames(40, 8, 5)},
      {"three hundred from sixty names", {}, DrawnNames(300, 60, 6)},
      {"one short of an index", {}, DistinctThenRepeated(indexed - 1, 0)},
      {"one short of an index, then a repeat", {}, DistinctThenRepeated(indexed - 1, 1)},
      {"an index's worth", {}, DistinctThenRepeated(indexed, 0)},
      {"a grown index, then repeats", {}, DistinctThenRepeated(3 * indexed / 2 * 2, 40)},
      {"into a table with members", {u"a", u"BG"}, DrawnNames(30, 20, 7)},
      {"names of one hash, some twice", {}, OneHashTwice(300)},
      {"names of one hash past an index", {}, OneHashTwice(indexed + 100)},
  };
  for (const TPutRun& run : runs) {
    ExpectAddedAsOneAtATime(run);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Names that share one hash, in a table large enough for an index: each is found,
// a name of that hash that is not there is not, and deleting some (the first put,
// which the index holds for the hash, among them) leaves the others found, in a sound
// tree, in input order.
TEST(MemberTable, NamesOfOneHashAreFoundPutAndDeleted) {
  const std::vector<std::u16string> names = testing_support::NamesOfOneHash(11, 2048);
  const std::size_t put = 2000;  // the rest of the names are never put
  TInspectedTree table;
  std::vector<TJsonRef> values;
  for (std::size_t at = 0; at < put; ++at) {
    values.push_back(NewInteger(static_cast<std::int64_t>(at)));
    table.AddEntry(TJsonAvlEntry::Make(names[at], TJsonRef(values.back()).Detach()));
  }
  ASSERT_TRUE(table.HasIndex());
  ASSERT_NO_FATAL_FAILURE(testing_support::ExpectSoundTree(table, put));
  const auto expectFound = [&](std::size_t at, bool there) {
    const TJsonAvlEntry* const entry = table.FindEntry(names[at], fmExact);
    ASSERT_EQ(entry != nullptr, there) << at;
    if (there) {
      ASSERT_EQ(entry->MemberValue, values[at].Get()) << at;
    }
  };
  for (std::size_t at = 0; at < names.size(); ++at) ASSERT_NO_FATAL_FAILURE(expectFound(at, at < put));
  std::vector<std::u16string> kept;
  for (std::size_t at = 0; at < put; ++at) {
    if (at % 3 == 0) {
      TJsonRef out;
      table.DeleteMember(names[at], out);
      ASSERT_EQ(out, values[at]);
    } else {
      kept.push_back(names[at]);
    }
  }
  ASSERT_NO_FATAL_FAILURE(testing_support::ExpectSoundTree(table, kept.size()));
  for (std::size_t at = 0; at < names.size(); ++at) ASSERT_NO_FATAL_FAILURE(expectFound(at, at < put && at % 3 != 0));
  EXPECT_EQ(InputOrderNames(table), kept);
  table.RemoveAllEntries(false);
}

int DepthOfTree(const TJsonAvlEntry* root) {
  std::vector<std::pair<const TJsonAvlEntry*, int>> pending;
  if (root) pending.push_back({root, 1});
  int deepest = 0;
  while (!pending.empty()) {
    const auto [entry, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    if (entry->LessChild) pending.push_back({entry->LessChild, depth + 1});
    if (entry->GreaterChild) pending.push_back({entry->GreaterChild, depth + 1});
  }
  return deepest;
}

// The shortest AVL tree of 33 levels (9,227,464 entries) outgrows a 32-level path
// record; inserting its members level by level builds exactly that shape. The table
// is then grown to ten million members and half of them are deleted again.
TEST(MemberTable, TallestTreeAndTenMillionMembers) {
  if (!LargeTablesEnabled) GTEST_SKIP() << "needs an optimised build without sanitizers";
  constexpr int Levels = 33;
  std::vector<std::uint32_t> sizes{0, 1};
  while (static_cast<int>(sizes.size()) <= Levels) sizes.push_back(sizes.end()[-1] + sizes.end()[-2] + 1);
  const std::uint32_t tallCount = sizes[Levels];
  ASSERT_EQ(tallCount, 9227464u);

  // Ranks in member order of the names LargeName(i, 'x').
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranked(tallCount);
  for (std::uint32_t i = 0; i < tallCount; ++i) ranked[i] = {TJsonAvlEntry::NameHash(LargeName(i, u'x')), i};
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return LargeName(a.second, u'x') < LargeName(b.second, u'x');
  });

  // Breadth-first over the minimal shape: a subtree of h levels over ranks from lo
  // has h - 2 levels on its less side and h - 1 on its greater side.
  TJsonTableString table;
  std::vector<std::pair<std::uint32_t, int>> queue{{0u, Levels}};
  queue.reserve(tallCount);
  for (std::size_t next = 0; next < queue.size(); ++next) {
    const auto [lo, levels] = queue[next];
    const std::uint32_t rootRank = lo + sizes[levels - 2 < 0 ? 0 : levels - 2];
    table.PutMember(LargeName(ranked[rootRank].second, u'x'), nullptr);
    if (levels >= 3) queue.push_back({lo, levels - 2});
    if (levels >= 2) queue.push_back({rootRank + 1, levels - 1});
  }
  queue = {};
  ASSERT_EQ(table.EntryCount(), static_cast<std::int32_t>(tallCount));
  ASSERT_EQ(DepthOfTree(table.RootEntry()), Levels);
  ExpectSoundTree(table, tallCount);

  const TJsonAvlEntry* deepest = table.RootEntry();
  while (deepest->GreaterChild) deepest = deepest->GreaterChild;  // the greater side is the taller
  const std::u16string deepestName(deepest->Name());
  EXPECT_EQ(table.FindEntry(deepestName, fmExact), deepest);
  TJsonRef out;
  table.DeleteMember(deepestName, out);
  EXPECT_EQ(table.FindEntry(deepestName, fmExact), nullptr);
  table.PutMember(deepestName, NewInteger(1));
  EXPECT_EQ(table.GetMember(deepestName)->ToInteger(), 1);

  constexpr std::uint32_t TotalCount = 10'000'000;
  for (std::uint32_t i = 0; i < TotalCount - tallCount; ++i) table.PutMember(LargeName(i, u'y'), nullptr);
  ExpectSoundTree(table, TotalCount);

  for (std::uint32_t i = 0; i < tallCount; i += 2) table.DeleteMember(LargeName(ranked[i].second, u'x'), out);
  ExpectSoundTree(table, TotalCount - (tallCount + 1) / 2);
}

}  // namespace
}  // namespace trellis
