// Comparison of every pair of kinds (integer, real and text orders, and the pairs
// without order) and merging of scalars, objects and arrays, shared or copied,
// including trees that contain themselves and trees too deep for recursion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/ValueBuilders.h"
#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/reading/Reader.h"
#include "trellis/writing/StandardJson.h"

namespace trellis {
namespace {

constexpr std::int64_t Max64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t Min64 = std::numeric_limits<std::int64_t>::min();

void MethodA(const TJsonRef&, const TJsonRef&, TJsonRef&) {}
void MethodB(const TJsonRef&, const TJsonRef&, TJsonRef&) {}

using testing_support::ArrayWith;
using testing_support::ObjectWith;

// The result is null for a member stored absent, so a test that must tell this from a missing
// member asks FindEntry as well.
TJsonRef Member(const TJsonRef& object, std::u16string_view name) { return object->ToTable()->GetMember(name); }

// One value of each kind, all of which read as one where they read as a number.
std::vector<TJsonRef> OneOfEachKind() {
  // The order is that of the rows and columns of the expected table below, which is indexed by
  // position. Currency counts ten-thousandths, so 10000 is 1.
  return {NewNull(),  NewBoolean(true), NewDouble(1.0), NewCurrency({10000}), NewInteger(1),
          NewObject(), NewArray(),       NewString(u"1"), NewMethod(&MethodA)};
}

TEST(Comparison, EveryPairOfKindsUsesItsMethod) {
  constexpr auto I = cmIncomparable;
  constexpr auto E = cmEqual;
  constexpr auto L = cmLess;
  constexpr auto G = cmGreater;
  // Rows: this value; columns: the other, in kind order. The string "1" orders before
  // the text "true" of the boolean and equals the texts of the three numbers.
  const TJsonComparison expected[9][9] = {
      /* null    */ {I, I, I, I, I, I, I, I, I},
      /* boolean */ {I, E, E, E, E, I, I, G, I},
      /* double  */ {I, E, E, E, E, I, I, E, I},
      /* currency*/ {I, E, E, E, E, I, I, E, I},
      /* integer */ {I, E, E, E, E, I, I, E, I},
      /* object  */ {I, I, I, I, I, I, I, I, I},
      /* array   */ {I, I, I, I, I, I, I, I, I},
      /* string  */ {I, L, E, E, E, I, I, E, I},
      /* method  */ {I, I, I, I, I, I, I, I, I},
  };
  // Two separate sets, so the diagonal compares distinct instances of equal content.
  const std::vector<TJsonRef> mine = OneOfEachKind();
  const std::vector<TJsonRef> theirs = OneOfEachKind();
  for (int row = 0; row < 9; ++row) {
    for (int column = 0; column < 9; ++column) {
      EXPECT_EQ(mine[row]->CompareWith(theirs[column]), expected[row][column]) << row << " against " << column;
    }
    EXPECT_EQ(mine[row]->CompareWith(nullptr), cmIncomparable) << row;
    // Being the same instance is no shortcut to equality: the null, object, array and method rows
    // stay incomparable, while rows 1 to 4 and 7, the boolean, the numbers and the string, are
    // equal.
    EXPECT_EQ(mine[row]->CompareWith(mine[row]), (row >= 1 && row <= 4) || row == 7 ? cmEqual : cmIncomparable) << row;
  }
}

struct OrderCase {
  const char* label;
  TJsonRef mine;
  TJsonRef theirs;
  TJsonComparison expected;
};

TEST(Comparison, OrdersNumbersAndTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Several rows sit where simpler arithmetic goes wrong. Subtracting -1 from the largest 64-bit
  // integer overflows, and 2^53 + 1 turned into a double rounds to 2^53 and would seem equal.
  // Infinity against itself comes out less, since infinity minus infinity is not a number. Against
  // a string the texts count, so 10 stands before "9".
  const OrderCase cases[] = {
      {"integer 3, double 3", NewInteger(3), NewDouble(3.0), cmEqual},
      {"true, integer 1", NewBoolean(true), NewInteger(1), cmEqual},
      {"false, true", NewBoolean(false), NewBoolean(true), cmLess},
      {"currency 1.5, double 1.5", NewCurrency({15000}), NewDouble(1.5), cmEqual},
      {"currency 2, integer 3", NewCurrency({20000}), NewInteger(3), cmLess},
      {"currency 1.5, true", NewCurrency({15000}), NewBoolean(true), cmGreater},
      {"currency one step apart", NewCurrency({Max64}), NewCurrency({Max64 - 1}), cmGreater},
      {"largest, -1", NewInteger(Max64), NewInteger(-1), cmGreater},
      {"smallest, 1", NewInteger(Min64), NewInteger(1), cmLess},
      {"largest, smallest", NewInteger(Max64), NewInteger(Min64), cmGreater},
      {"largest, one below", NewInteger(Max64 - 1), NewInteger(Max64), cmLess},
      {"largest, 2^63 as double", NewInteger(Max64), NewDouble(9223372036854775808.0), cmLess},
      {"2^53 + 1, 2^53 as double", NewInteger(9007199254740993), NewDouble(9007199254740992.0), cmGreater},
      {"double -0, integer 0", NewDouble(-0.0), NewInteger(0), cmEqual},
      {"NaN, 1", NewDouble(nan), NewInteger(1), cmLess},  // a difference that is not a number is less
      {"1, NaN", NewInteger(1), NewDouble(nan), cmLess},
      {"infinity, infinity", NewDouble(inf), NewDouble(inf), cmLess},
      {"infinity, largest", NewDouble(inf), NewInteger(Max64), cmGreater},
      {"integer 10, string 9", NewInteger(10), NewString(u"9"), cmLess},
      {"string true, true", NewString(u"true"), NewBoolean(true), cmEqual},
      {"double 1.5, string 1.5", NewDouble(1.5), NewString(u"1.5"), cmEqual},
      {"ab, abc", NewString(u"ab"), NewString(u"abc"), cmLess},
      {"b, B", NewString(u"b"), NewString(u"B"), cmGreater},
      {"empty, a", NewString(u""), NewString(u"a"), cmLess},
      {"U+FFFF, a", NewString(u"\uFFFF"), NewString(u"a"), cmGreater},  // units compare unsigned
      {"inner zero ends the text", NewString(std::u16string(u"a\0b", 3)), NewString(u"a"), cmEqual},
      {"null, null", NewNull(), NewNull(), cmIncomparable},
  };
  for (const auto& c : cases) EXPECT_EQ(c.mine->CompareWith(c.theirs), c.expected) << c.label;
}

TEST(Comparison, ComparesWithTheFirstValueOfAText) {
  const TJsonRef twelve = NewInteger(12);
  EXPECT_EQ(twelve->CompareWithText(u"12 and further words"), cmEqual);
  EXPECT_EQ(twelve->CompareWithText(u"13"), cmLess);
  EXPECT_EQ(twelve->CompareWithText(u"11.5"), cmGreater);
  EXPECT_EQ(twelve->CompareWithText(u"[1,"), cmIncomparable);
  EXPECT_EQ(twelve->CompareWithText(u"null"), cmIncomparable);
  // The text is read as JSON, so it has to hold a quoted string to be compared as one; here b is
  // compared with a.
  EXPECT_EQ(NewString(u"b")->CompareWithText(u"\"a\""), cmGreater);
}

TEST(Merge, ScalarsTakeTheOthersContentOfTheSameKindOnly) {
  struct Case {
    TJsonRef target;
    TJsonRef source;
    std::u16string expected;
  };
  // Kinds must match exactly: an integer takes nothing from a double of 7, although 7 would fit.
  // An object and an array leave each other as they are, and a null source changes nothing.
  const Case cases[] = {
      {NewInteger(1), NewInteger(2), u"2"},
      {NewBoolean(false), NewBoolean(true), u"true"},
      {NewDouble(1.0), NewDouble(0.25), u"0.25"},
      {NewCurrency({1}), NewCurrency({-25000}), u"-2.5"},
      {NewString(u"old"), NewString(u"new"), u"new"},
      {NewNull(), NewNull(), u"null"},
      {NewNull(), nullptr, u"null"},
      {NewInteger(5), NewString(u"7"), u"5"},
      {NewInteger(5), NewDouble(7.0), u"5"},
      {NewInteger(5), nullptr, u"5"},
      {ArrayWith({NewInteger(1)}), ObjectWith({{u"a", NewInteger(2)}}), u"[1]"},
      {ObjectWith({{u"a", NewInteger(2)}}), ArrayWith({NewInteger(1)}), u"{\"a\":2}"},
      {ObjectWith({{u"a", NewInteger(2)}}), nullptr, u"{\"a\":2}"},
  };
  for (const auto& c : cases) {
    c.target->MergeFrom(c.source, true);
    EXPECT_EQ(c.target->ToText(), c.expected);
  }
  // Methods stand apart from the table because the result is checked by address, not by text.
  const TJsonRef method = NewMethod(&MethodA);
  method->MergeFrom(NewMethod(&MethodB), false);
  EXPECT_EQ(method->ToMethod(), &MethodB);
}

TEST(Merge, ObjectsMergeMembersOfTheSameKindAndStoreTheRest) {
  const TJsonRef innerTarget = ObjectWith({{u"y", NewInteger(2)}});
  const TJsonRef kept = NewInteger(0);
  const TJsonRef target = ObjectWith({{u"a", innerTarget}, {u"b", NewInteger(3)}, {u"c", NewInteger(5)},
                                      {u"d", kept}, {u"only", NewString(u"mine")}, {u"e", nullptr}});
  const TJsonRef source = ObjectWith({{u"a", ObjectWith({{u"x", NewInteger(1)}})}, {u"c", NewString(u"s")},
                                      {u"d", NewInteger(9)}, {u"e", NewInteger(4)}, {u"f", nullptr}});
  // An incoming member goes one of two ways. If the target holds a value of the same kind, that
  // instance takes over the content; otherwise the incoming value, here as a copy, is stored under
  // the name. Members a and d go the first way, c, e and f the second; b and only have no
  // counterpart and stay.
  target->MergeFrom(source, false);

  EXPECT_EQ(Member(target, u"a"), innerTarget);  // merged in place
  EXPECT_EQ(Member(innerTarget, u"x")->ToInteger(), 1);
  EXPECT_EQ(Member(innerTarget, u"y")->ToInteger(), 2);
  EXPECT_EQ(Member(target, u"b")->ToInteger(), 3);
  EXPECT_EQ(Member(target, u"c")->ToText(), u"s");  // kinds differ: replaced
  EXPECT_EQ(Member(target, u"d"), kept);            // same kind: the instance takes the content
  EXPECT_EQ(kept->ToInteger(), 9);
  EXPECT_EQ(Member(target, u"e")->ToInteger(), 4);  // an absent member is replaced
  EXPECT_EQ(Member(target, u"only")->ToText(), u"mine");
  ASSERT_NE(target->ToTable()->FindEntry(u"f", fmExact), nullptr);  // an absent incoming member is stored absent
  EXPECT_EQ(Member(target, u"f"), nullptr);
  EXPECT_NE(Member(target, u"e"), Member(source, u"e"));  // not shared: copies
  // The visiting marks must be off when the merge returns, on the source as well as on the target.
  EXPECT_FALSE(target->GetVisiting());
  EXPECT_FALSE(source->GetVisiting());
}

TEST(Merge, SharingDecidesOnlyAtTheFirstLevel) {
  // With sharing on, a member new to the target is stored as the very instance of the source. One
  // level down the merge copies again: deepNew arrives as another instance with the same text.
  const TJsonRef newMember = ObjectWith({{u"n", NewInteger(1)}});
  const TJsonRef deepNew = NewString(u"deep");
  const TJsonRef source = ObjectWith({{u"new", newMember}, {u"nested", ObjectWith({{u"added", deepNew}})}});
  const TJsonRef target = ObjectWith({{u"nested", NewObject()}});
  target->MergeFrom(source, true);
  EXPECT_EQ(Member(target, u"new"), newMember);
  const TJsonRef added = Member(Member(target, u"nested"), u"added");
  // A missing member would also differ from deepNew, so its presence is asserted first.
  ASSERT_TRUE(added);
  EXPECT_NE(added, deepNew);
  EXPECT_EQ(added->ToText(), u"deep");

  const TJsonRef copiedTarget = NewObject();
  copiedTarget->MergeFrom(source, false);
  EXPECT_NE(Member(copiedTarget, u"new"), newMember);
  EXPECT_EQ(copiedTarget->ToText(), source->ToText());
}

TEST(Merge, ArraysMergeByIndexAndGrow) {
  const TJsonRef first = ObjectWith({{u"k", NewInteger(1)}});
  const TJsonRef target = ArrayWith({first});
  // Elements pair by index: 0 merges into first, as both are objects, while 1 and 2 lie past the
  // end of the target and are appended.
  target->MergeFrom(ArrayWith({ObjectWith({{u"j", NewInteger(2)}}), NewString(u"x"), NewNull()}), false);
  ASSERT_EQ(target->ToArray()->ElementCount(), 3);
  EXPECT_EQ(target->ToArray()->GetElement(0), first);
  EXPECT_EQ(target->ToText(), u"[{\"k\":1,\"j\":2},\"x\",null]");
  EXPECT_EQ(target->ToArray()->ElementAt(2), nullptr);  // a null copies as absent

  const TJsonRef replaced = ArrayWith({NewString(u"s"), NewInteger(1), NewInteger(2), NewInteger(3)});
  // At index 0 the string gives way to 7 since the kinds differ, at index 1 the integer gives way
  // to an absent element, and the last two have no counterpart and stay.
  replaced->MergeFrom(ArrayWith({NewInteger(7), nullptr}), false);
  EXPECT_EQ(replaced->ToText(), u"[7,null,2,3]");  // never shrinks; an absent element is stored absent
}

TEST(Merge, TreesThatContainThemselvesEnd) {
  const TJsonRef a = ObjectWith({{u"n", NewInteger(1)}, {u"gap", nullptr}});
  a->ToTable()->PutMember(u"self", a);
  // The first pair is a with itself, and its member self leads to the same pair again; the merge
  // has to notice this to end.
  a->MergeFrom(a, true);
  EXPECT_EQ(Member(a, u"self"), a);

  const TJsonRef b = ObjectWith({{u"n", NewInteger(2)}, {u"m", NewInteger(3)}});
  b->ToTable()->PutMember(u"self", b);
  a->MergeFrom(b, false);
  EXPECT_EQ(Member(a, u"n")->ToInteger(), 2);
  EXPECT_EQ(Member(a, u"m")->ToInteger(), 3);

  a->ToTable()->PutMember(u"x", b);
  b->ToTable()->PutMember(u"x", a);
  a->MergeFrom(b, false);  // a.x = b merges from b.x = a, whose x = b is already under way
  EXPECT_EQ(Member(a, u"x"), b);
  // On the way b took its members from a, whose n was already 2 from the merge before, so the
  // value stays the same.
  EXPECT_EQ(Member(b, u"n")->ToInteger(), 2);

  const TJsonRef list = ArrayWith({NewInteger(1)});
  list->ToArray()->AppendElement(list);
  // Element 1 is the list itself. A merge that appended instead of pairing by index would grow it
  // beyond two.
  list->MergeFrom(list, false);
  EXPECT_EQ(list->ToArray()->ElementCount(), 2);
  EXPECT_FALSE(a->GetVisiting() || b->GetVisiting() || list->GetVisiting());

  // Cuts the loops built above, in which a, b and list each hold themselves and a and b hold each
  // other.
  a->ClearContent(true);
  b->ClearContent(true);
  list->ClearContent(true);
}

TEST(Merge, ATargetThatHoldsTheSourceIsMergedAsARecursiveMergeWould) {
  const TJsonRef source = ObjectWith({{u"k", ObjectWith({{u"v", NewInteger(1)}})}});
  const TJsonRef target = ObjectWith({{u"k", source}});
  // Member k of target, which is source, is paired with member k of source, which holds v. Both
  // are objects, so source becomes a target while it is still being walked, and ends up with v
  // beside k.
  target->MergeFrom(source, false);  // the source itself takes the members of its member k
  EXPECT_EQ(Member(target, u"k"), source);
  ASSERT_TRUE(Member(source, u"v"));
  EXPECT_EQ(Member(source, u"v")->ToInteger(), 1);
  EXPECT_FALSE(source->GetVisiting() || target->GetVisiting());
}

// A value taken over by a copying merge is complete, even when it holds containers
// that the merge itself is walking: only a copy's own back-references are cut.
TEST(Merge, ValuesTakenOverHoldTheContainersTheMergeIsWalking) {
  struct Case {
    const char* label;
    TJsonRef target;
    TJsonRef source;
    bool share;
    std::u16string expected;
  };
  const TJsonRef doc = ObjectWith({{u"v", NewInteger(1)}});
  const TJsonRef settings = ObjectWith({{u"theme", NewString(u"dark")}});
  const TJsonRef looped = ObjectWith({{u"n", NewInteger(2)}});
  looped->ToTable()->PutMember(u"self", looped);
  // In the first row the copy of doc inside snapshots holds v but not snapshots, the content doc
  // had before it took the new member. The second row shares, but history is new below the first
  // level and is therefore copied. In the third the copy of looped would point back to itself, and
  // holds null there instead.
  const Case cases[] = {
      {"the target inside the source", doc, ObjectWith({{u"snapshots", ArrayWith({doc})}}), false,
       u"{\"v\":1,\"snapshots\":[{\"v\":1}]}"},
      {"a nested target inside the source", ObjectWith({{u"settings", settings}}),
       ObjectWith({{u"settings", ObjectWith({{u"history", ArrayWith({settings})}})}}), true,
       u"{\"settings\":{\"history\":[{\"theme\":\"dark\"}],\"theme\":\"dark\"}}"},
      {"a source that contains itself", NewObject(), ObjectWith({{u"deep", ObjectWith({{u"in", looped}})}}), false,
       u"{\"deep\":{\"in\":{\"n\":2,\"self\":null}}}"},
  };
  for (const Case& c : cases) {
    c.target->MergeFrom(c.source, c.share);
    EXPECT_EQ(c.target->ToText(), c.expected) << c.label;
    EXPECT_FALSE(c.target->GetVisiting() || c.source->GetVisiting()) << c.label;
  }
  // The merge copied looped and left the original holding itself, so that loop is cut here.
  looped->ClearContent(false);
}

TEST(Merge, TreesAMillionLevelsDeepNeedNoRecursion) {
  constexpr int Depth = 1'000'000;
  const TJsonRef target = NewArray();
  TJsonRef current = target;
  // Starts at 1 because target is itself the first level, so Depth arrays in all enclose the leaf.
  for (int level = 1; level < Depth; ++level) {
    TJsonRef next = NewArray();
    current->ToArray()->AppendElement(next);
    current = std::move(next);
  }
  const TJsonRef leaf = NewInteger(1);
  current->ToArray()->AppendElement(leaf);
  // Copying before the change gives a source of the same shape, whose leaf alone is then set to
  // 42.
  const TJsonRef source = target->DeepCopy();
  // Walks down by first elements until the value is no array, in a loop because a million nested
  // calls could exhaust the stack.
  TJsonRef sourceLeaf = source;
  while (sourceLeaf->GetKind() == skArray) sourceLeaf = sourceLeaf->ToArray()->GetElement(0);
  sourceLeaf->MergeFrom(NewInteger(42), false);
  sourceLeaf = nullptr;
  current = nullptr;

  target->MergeFrom(source, false);
  // The leaf instance of the target took the content in place, which shows that the merge reached
  // the bottom.
  EXPECT_EQ(leaf->ToInteger(), 42);
  target->ClearContent(true);
  source->ClearContent(true);
}

TEST(Merge, MergesTheFirstValueOfATextWithValuesShared) {
  const TJsonRef missing = NewObject();
  const TJsonRef integer = NewInteger(5);
  const TJsonRef sameKind = ObjectWith({{u"k", integer}});
  const TJsonRef otherKind = ObjectWith({{u"k", NewString(u"s")}});
  const TJsonRef array = ArrayWith({NewInteger(5)});
  // One text meets four targets: where k is missing it is stored, an integer under k takes the 1
  // in place, a string under k is replaced, and the array takes nothing from an object. The word
  // after the object does not matter.
  for (const TJsonRef& value : {missing, sameKind, otherKind, array}) value->MergeFromText(u"{\"k\": 1} trailing");
  EXPECT_EQ(missing->ToText(), u"{\"k\":1}");
  EXPECT_EQ(Member(sameKind, u"k"), integer);
  EXPECT_EQ(integer->ToInteger(), 1);
  EXPECT_EQ(otherKind->ToText(), u"{\"k\":1}");
  EXPECT_EQ(Member(otherKind, u"k")->GetKind(), skInteger);
  EXPECT_EQ(array->ToText(), u"[5]");

  // A text that ends before its value is complete merges nothing, and what the earlier merge
  // stored stays.
  missing->MergeFromText(u"{\"k\":");
  EXPECT_EQ(missing->ToText(), u"{\"k\":1}");
}

// A name with a zero unit is a member of its own in every whole-tree operation: a
// copy, a merge (shared and copied), and each writer, whose text reads back to the
// same members. "x\0BG" and "x\0A\u00C8" share a hash and differ only after the zero.
TEST(NamesWithZeroUnits, StayWholeThroughCopiesMergesAndWriters) {
  const std::u16string names[] = {u"a", std::u16string(u"a\0b", 3), std::u16string(u"a\0", 2),
                                  std::u16string(u"x\0BG", 4), std::u16string(u"x\0A\u00C8", 4)};
  ASSERT_EQ(TJsonAvlEntry::NameHash(names[3]), TJsonAvlEntry::NameHash(names[4]));
  TJsonRef source = NewObject();
  for (std::size_t at = 0; at < std::size(names); ++at)
    source->ToTable()->PutMember(names[at], NewInteger(static_cast<std::int64_t>(at)));
  const auto expectAll = [&names](const TJsonRef& value, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(value);
    ASSERT_EQ(value->ToTable()->EntryCount(), static_cast<std::int32_t>(std::size(names)));
    for (std::size_t at = 0; at < std::size(names); ++at) {
      const TJsonRef member = Member(value, names[at]);
      ASSERT_TRUE(member) << at;
      EXPECT_EQ(member->ToInteger(), static_cast<std::int64_t>(at));
    }
  };
  expectAll(source->DeepCopy(), "deep copy");
  for (const bool share : {true, false}) {
    TJsonRef target = ObjectWith({{u"a", NewInteger(9)}});
    target->MergeFrom(source, share);
    expectAll(target, share ? "merge, shared" : "merge, copied");
  }
  expectAll(ParseJson(source->ToJsonText(false, true)), "dialect text, escape on");
  expectAll(ParseJson(source->ToJsonText(true, false)), "dialect text, escape off, indented");
  for (const TJsonMemberOrder order : {moTable, moByName}) {
    const std::u16string text = ToJsonText(*source, TJsonWriteOptions{.Indent = 0, .Members = order});
    expectAll(ParseJson(text), order == moTable ? "standard text" : "standard text by name");
  }
}

}  // namespace
}  // namespace trellis
