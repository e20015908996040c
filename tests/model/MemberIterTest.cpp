// Tests of member searches, the enumerator and range-based for over members and
// elements.
#include "trellis/model/MemberIter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"

namespace trellis {
namespace {

// Checks three ways of walking a JSON value: the search functions that keep their state in a
// caller's record, the enumerator, and the ranges for range-based for. Most tests build the same
// three-member object and compare the names a walk gives, which come in the table's member order
// except where input order is asked for. A search runs from FindFirstMember through FindNextMember
// to EndMemberSearch, and its record carries the cursor between calls. Reference counts show who
// still holds a value once a walk is over.
std::int32_t CountOf(const TJsonRef& value) { return TJsonValue::Of(value)->RefCount(); }

// Members are put as a, b, c but walk as c, b, a, because the table runs from the greater name
// hash to the lesser. The two orders are opposite, so a test can tell which one a walk follows.
TJsonRef ObjectOfABC() {
  TJsonRef object = NewObject();
  object->ToTable()->PutMember(u"a", NewInteger(1));
  object->ToTable()->PutMember(u"b", NewInteger(2));
  object->ToTable()->PutMember(u"c", NewInteger(3));
  return object;
}

TEST(MemberSearch, WalksInMemberOrderThenStays) {
  TJsonMemberIter iter;
  std::vector<std::u16string> names;
  // The object is a temporary that dies after this first call, so the later steps work only if the
  // search itself keeps it alive.
  for (bool found = FindFirstMember(ObjectOfABC(), iter); found; found = FindNextMember(iter)) {
    names.push_back(iter.Name);
    EXPECT_TRUE(iter.Value);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"c", u"b", u"a"}));
  EXPECT_FALSE(FindNextMember(iter));
  EXPECT_EQ(iter.Name, u"a");  // the last member's stays
  // Copied before the search ends, because EndMemberSearch empties the record's Value while
  // leaving its Name.
  TJsonRef last = iter.Value;
  EndMemberSearch(iter);
  EXPECT_EQ(iter.Cursor, nullptr);
  EXPECT_FALSE(iter.Value);
  EXPECT_EQ(iter.Name, u"a");
  EXPECT_EQ(CountOf(last), 1);  // the object is gone; the handed-out reference stays valid
}

TEST(MemberSearch, EmptyObjectMakesACursorOtherValuesDoNot) {
  TJsonMemberIter iter;
  EXPECT_FALSE(FindFirstMember(NewObject(), iter));
  // A search that finds no member in an object still holds a cursor, so it too has to be ended.
  EXPECT_NE(iter.Cursor, nullptr);
  EndMemberSearch(iter);
  EXPECT_EQ(iter.Cursor, nullptr);

  for (const TJsonRef& value : {NewArray(), NewString(u"x"), TJsonRef()}) {
    TJsonMemberIter other;
    other.Name = u"kept";
    EXPECT_FALSE(FindFirstMember(value, other));
    EXPECT_EQ(other.Cursor, nullptr);
    EXPECT_EQ(other.Name, u"kept");
    // Ending or continuing a record without a cursor is allowed and does nothing.
    EndMemberSearch(other);
    EXPECT_FALSE(FindNextMember(other));
  }
}

TEST(MemberSearch, RestartingAnOpenSearchBeginsAgain) {
  TJsonRef object = ObjectOfABC();
  TJsonMemberIter iter;
  ASSERT_TRUE(FindFirstMember(object, iter));
  ASSERT_TRUE(FindNextMember(iter));
  ASSERT_TRUE(FindFirstMember(object, iter));  // the first cursor is freed, not leaked
  // The search stood on "b", so going on would have given "a"; "c" shows a fresh start.
  EXPECT_EQ(iter.Name, u"c");
  EndMemberSearch(iter);
}

// A moved search goes on in its new record; the old one holds nothing to end.
// A record dropped in mid-search frees its cursor (the leak checker would see it).
TEST(MemberSearch, MovingHandsTheSearchOnAndDroppingEndsIt) {
  TJsonRef object = ObjectOfABC();
  TJsonMemberIter first;
  ASSERT_TRUE(FindFirstMember(object, first));
  TJsonMemberIter second(std::move(first));
  EXPECT_EQ(first.Cursor, nullptr);
  EXPECT_FALSE(FindNextMember(first));
  ASSERT_TRUE(FindNextMember(second));
  EXPECT_EQ(second.Name, u"b");

  TJsonMemberIter third;
  ASSERT_TRUE(FindFirstMember(object, third));
  third = std::move(second);  // third's own cursor is freed
  // third stood on "c" and took over second's position on "b". The next name is therefore "a"; its
  // own old cursor would have given "b".
  ASSERT_TRUE(FindNextMember(third));
  EXPECT_EQ(third.Name, u"a");
  EndMemberSearch(first);
  EndMemberSearch(second);

  TJsonMemberIter dropped;
  ASSERT_TRUE(FindFirstMember(object, dropped));
}

TEST(MemberSearch, AbsentValuesAreYielded) {
  TJsonRef object = NewObject();
  object->ToTable()->PutMember(u"gone", nullptr);
  TJsonMemberIter iter;
  // Filled beforehand so that the empty Value below proves the search overwrote it.
  iter.Value = NewNull();
  ASSERT_TRUE(FindFirstMember(object, iter));
  EXPECT_EQ(iter.Name, u"gone");
  EXPECT_FALSE(iter.Value);
  EndMemberSearch(iter);
}

TEST(Enumerator, StepsThroughMembers) {
  TJsonRef object = ObjectOfABC();
  std::unique_ptr<TJsonEnumerator> enumerator = object->NewEnumerator();
  object = nullptr;  // the enumerator keeps its subject alive
  EXPECT_EQ(enumerator->CurrentIndex(), -1);
  EXPECT_FALSE(enumerator->CurrentValue());
  std::u16string names;
  std::int64_t sum = 0;
  while (enumerator->MoveNext()) {
    names += enumerator->CurrentName();
    // Builds 3, then 32, then 321, so each value is checked in step with its name.
    sum = sum * 10 + enumerator->CurrentValue()->ToInteger();
  }
  EXPECT_EQ(names, u"cba");
  EXPECT_EQ(sum, 321);
  // The index runs from -1 before the first step to the member count after the last.
  EXPECT_EQ(enumerator->CurrentIndex(), 3);
  EXPECT_FALSE(enumerator->MoveNext());
  EXPECT_EQ(enumerator->CurrentName(), u"");
  EXPECT_FALSE(enumerator->CurrentValue());
}

TEST(Enumerator, StepsThroughElementsByIndex) {
  TJsonRef array = NewArray();
  // Putting at index 2 of an empty array leaves 0 and 1 absent, and the enumerator still steps on
  // them.
  array->ToArray()->PutElement(2, NewInteger(7));
  TJsonEnumerator enumerator(array);
  std::vector<bool> present;
  while (enumerator.MoveNext()) {
    present.push_back(static_cast<bool>(enumerator.CurrentValue()));
    EXPECT_EQ(enumerator.CurrentName(), u"");
  }
  EXPECT_EQ(present, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(enumerator.CurrentIndex(), 3);
  // The new element lands at index 3, exactly where the enumerator stopped, so comparing the index
  // with the current length again would wrongly resume.
  array->ToArray()->AppendElement(NewNull());
  EXPECT_FALSE(enumerator.MoveNext());  // finished stays finished
  EXPECT_FALSE(enumerator.CurrentValue());
}

TEST(Enumerator, OtherValuesHaveNothing) {
  for (const TJsonRef& value : {NewObject(), NewArray(), NewInteger(1), NewNull(), TJsonRef()}) {
    TJsonEnumerator enumerator(value);
    EXPECT_FALSE(enumerator.MoveNext());
    EXPECT_FALSE(enumerator.MoveNext());
    EXPECT_FALSE(enumerator.CurrentValue());
  }
}

TEST(RangeFor, MembersAndElements) {
  TJsonRef object = ObjectOfABC();
  // An empty name adds nothing to the joined names; only the absent count shows that this member
  // was visited.
  object->ToTable()->PutMember(u"", nullptr);
  std::u16string names;
  int absent = 0;
  for (const TJsonMember& member : Members(object)) {
    names += member.Name;
    absent += member.Value == nullptr;
  }
  EXPECT_EQ(names, u"cba");
  EXPECT_EQ(absent, 1);

  TJsonRef array = NewArray();
  for (int i = 0; i < 3; ++i) array->ToArray()->AppendElement(NewInteger(i * 10));
  array->ToArray()->AppendElement(nullptr);
  std::vector<std::int64_t> seen;
  for (auto& element : Elements(array)) {
    // Packs value and index into one number: value 10 at index 1 gives 1001. An absent element
    // gives -1.
    seen.push_back(element.Value ? element.Value->ToInteger() * 100 + element.Index : -1);
  }
  EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1001, 2002, -1}));
}

// The empty-named member leaves no trace in the result, so callers check its presence by other
// means.
std::u16string InputOrderNames(const TJsonRef& object) {
  std::u16string names;
  for (const TJsonMember& member : MembersInInputOrder(object)) names += member.Name;
  return names;
}

// Members in input order: as put, whatever their hashes; a replaced value keeps its
// place, a deleted member leaves the others' order; a deep copy keeps the order, and
// the range, moved, still walks it.
TEST(RangeFor, MembersInInputOrder) {
  TJsonRef object = ObjectOfABC();
  object->ToTable()->PutMember(u"", nullptr);
  object->ToTable()->PutMember(u"b", NewInteger(20));
  std::u16string names;
  int absent = 0;
  std::int64_t sum = 0;
  for (const TJsonMember& member : MembersInInputOrder(object)) {
    names += member.Name;
    if (member.Value) {
      sum += member.Value->ToInteger();
    } else {
      ++absent;
    }
  }
  EXPECT_EQ(names, u"abc");
  EXPECT_EQ(absent, 1);
  // 1 + 20 + 3: the replaced value of "b" is counted, not the old 2.
  EXPECT_EQ(sum, 24);
  TJsonRef out;
  object->ToTable()->DeleteMember(u"a", out);
  // After its deletion "a" counts as new and goes last, behind the empty name.
  object->ToTable()->PutMember(u"a", NewInteger(1));
  EXPECT_EQ(InputOrderNames(object), u"bca");
  EXPECT_EQ(InputOrderNames(object->DeepCopy()), u"bca");
  TJsonInputOrderRange range = MembersInInputOrder(object);
  TJsonInputOrderRange moved = std::move(range);
  EXPECT_EQ(moved.size(), 4u);
  EXPECT_EQ((*moved.begin()).Name, u"b");
}

TEST(RangeFor, NonContainersAreEmpty) {
  int steps = 0;
  for (const TJsonRef& value : {NewArray(), NewObject(), NewString(u"s"), TJsonRef()}) {
    // Each pass adds at least 1, whatever the name or index, so a total of 0 proves that no loop
    // body ran.
    for (auto& member : Members(value)) steps += !member.Name.empty() + 1;
    for (auto& element : Elements(value)) steps += element.Index + 1;
    for (const TJsonMember& member : MembersInInputOrder(value)) steps += !member.Name.empty() + 1;
  }
  EXPECT_EQ(steps, 0);
}

}  // namespace
}  // namespace trellis
