// Tests of the element list: growth, stores past the end, replacement counting,
// deletion, compaction, emptying and the 32-bit size limit.
#include "trellis/model/JsonArray.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <vector>

#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"

namespace trellis {
namespace {

// Drives a TJsonArray through its public calls and checks the element count, the capacity and the
// reference counts of the values put in. CountOf reads the count kept by the TJsonValue behind a
// reference. The tests hold their values in local references, so a value expects 1 while the list
// does not hold it and 2 while it fills one slot. A leaked or doubled reference therefore shows up
// as a wrong number, without any value having to be freed.
std::int32_t CountOf(const TJsonRef& value) { return TJsonValue::Of(value)->RefCount(); }

// A list starts with room for 32 elements. A store at or past the capacity grows it to the larger
// of twice the capacity and index + 1: storing at 100 gives max(64, 101) = 101, and a store at 102
// after that gives max(202, 103), but the row starts from index 101, so it is max(204, 103) = 204.
TEST(Array, GrowsByDoublingOrToTheIndex) {
  struct Case {
    std::vector<std::int32_t> stores;  // indexes stored in turn
    std::int32_t capacity;
  };
  const Case cases[] = {
      {{}, 32}, {{31}, 32}, {{32}, 64}, {{100}, 101}, {{32, 64}, 128}, {{32, 200}, 201}, {{101, 102}, 204},
  };
  for (const Case& c : cases) {
    TJsonArray array;
    for (const std::int32_t index : c.stores) array.PutElement(index, NewNull());
    EXPECT_EQ(array.Capacity(), c.capacity);
  }
  TJsonArray appended;
  // AppendElement returns the index the value went to. The 33rd append goes to index 32, the first
  // that does not fit, and doubles the capacity to 64.
  for (int i = 0; i < 33; ++i) EXPECT_EQ(appended.AppendElement(NewInteger(i)), i);
  EXPECT_EQ(appended.ElementCount(), 33);
  EXPECT_EQ(appended.Capacity(), 64);
  EXPECT_EQ(appended.GetElement(32)->ToInteger(), 32);
}

TEST(Array, StoringPastTheEndLeavesAbsentElements) {
  TJsonArray array;
  array.PutElement(5, NewInteger(5));
  EXPECT_EQ(array.ElementCount(), 6);
  // Reads outside the list, below zero or far past the end, give an empty reference just as the
  // gaps at 0 to 4 do, so a caller cannot tell the two apart by GetElement alone.
  for (const std::int32_t index : {-1, 0, 3, 4, 6, 1000}) EXPECT_FALSE(array.GetElement(index)) << index;
  EXPECT_TRUE(array.GetElement(5));
}

TEST(Array, NegativeStoreChangesNothing) {
  TJsonArray array;
  TJsonRef value = NewNull();
  array.PutElement(-1, value);
  EXPECT_EQ(array.ElementCount(), 0);
  // Only the local reference is left, so the refused store kept none.
  EXPECT_EQ(CountOf(value), 1);
}

TEST(Array, ReplacementReleasesTheOldValueOnce) {
  TJsonArray array;
  TJsonRef first = NewInteger(1), second = NewInteger(2);
  array.PutElement(0, first);
  // Storing the value a slot already holds must leave its count at 2: the list still holds it
  // once.
  array.PutElement(0, first);
  EXPECT_EQ(CountOf(first), 2);
  array.PutElement(0, second);
  EXPECT_EQ(CountOf(first), 1);
  EXPECT_EQ(CountOf(second), 2);
  // Storing nullptr releases the old value but keeps the slot, so the count of elements stays 1.
  array.PutElement(0, nullptr);
  EXPECT_EQ(CountOf(second), 1);
  EXPECT_EQ(array.ElementCount(), 1);
}

TEST(Array, DeleteMovesTheRestDown) {
  TJsonArray array;
  TJsonRef a = NewInteger(0), b = NewInteger(1), c = NewInteger(2);
  for (const TJsonRef& value : {a, b, c}) array.AppendElement(value);
  TJsonRef out;
  array.DeleteElement(1, out);
  EXPECT_EQ(out, b);
  // The list gave up its reference and out took one, which with the local b makes 2.
  EXPECT_EQ(CountOf(b), 2);
  EXPECT_EQ(array.ElementCount(), 2);
  EXPECT_EQ(array.GetElement(0), a);
  EXPECT_EQ(array.GetElement(1), c);
  EXPECT_EQ(CountOf(c), 2);  // moved, not recounted
  // Two elements are left, so 2 is just past the end. A delete outside the list leaves out as it
  // was instead of emptying it.
  for (const std::int32_t index : {2, -1}) {
    array.DeleteElement(index, out);
    EXPECT_EQ(out, b);
  }
  array.DeleteElement(1, out);
  EXPECT_EQ(out, c);
  EXPECT_EQ(array.ElementCount(), 1);
}

TEST(Array, CompactClosesGapsInOrder) {
  TJsonArray array;
  TJsonRef a = NewInteger(1), b = NewInteger(2), c = NewInteger(3);
  // Raw pointers add nothing to the reference counts, so the 2 expected below is the local
  // reference plus the list's own.
  IJsonValue* const layout[] = {nullptr, a.Get(), nullptr, nullptr, b.Get(), c.Get(), nullptr};
  for (IJsonValue* value : layout) array.AppendElement(TJsonRef(value));
  array.CompactElements(false);
  ASSERT_EQ(array.ElementCount(), 3);
  EXPECT_EQ(array.GetElement(0), a);
  EXPECT_EQ(array.GetElement(1), b);
  EXPECT_EQ(array.GetElement(2), c);
  for (const TJsonRef* value : {&a, &b, &c}) EXPECT_EQ(CountOf(*value), 2);
  // Before compaction slots 4 and 5 held b and c. The store at 6 brings slots 3 to 5 back inside
  // the list, where stale pointers would become visible again.
  array.PutElement(6, a);  // the vacated slots were cleared
  for (const std::int32_t index : {3, 4, 5}) EXPECT_FALSE(array.GetElement(index)) << index;

  TJsonRef nested = NewArray();
  nested->ToArray()->PutElement(2, a);
  TJsonArray outer;
  outer.AppendElement(nested);
  // With true the compaction also reaches into the nested list, whose two absent elements before a
  // are dropped.
  outer.CompactElements(true);
  EXPECT_EQ(nested->ToArray()->ElementCount(), 1);

  TJsonArray allAbsent;
  allAbsent.PutElement(3, nullptr);
  allAbsent.CompactElements(true);
  EXPECT_EQ(allAbsent.ElementCount(), 0);
}

TEST(Array, RemoveAllKeepsTheStorage) {
  TJsonRef shared = NewInteger(1);
  TJsonArray array;
  // Every third element, from index 0, is absent: 14 of the 40. The other 26 hold the same value,
  // so removal has to release it 26 times and step over the gaps.
  for (int i = 0; i < 40; ++i) array.AppendElement(i % 3 ? shared : TJsonRef());
  array.RemoveAllElements(false);
  EXPECT_EQ(array.ElementCount(), 0);
  EXPECT_EQ(array.Capacity(), 64);
  EXPECT_EQ(CountOf(shared), 1);
}

TEST(Array, RemoveAllWithClearingEmptiesSharedElements) {
  TJsonRef shared = NewObject();
  shared->ToTable()->PutMember(u"m", NewNull());
  TJsonArray array;
  array.AppendElement(shared);
  // With true the elements are emptied as well as released, which the test sees through its own
  // reference to the object.
  array.RemoveAllElements(true);
  EXPECT_EQ(CountOf(shared), 1);
  EXPECT_EQ(shared->ToTable()->EntryCount(), 0);
}

// The memory behind short lists grows in steps below the capacity; every step
// boundary keeps the elements, the capacity rule and the absent tail.
TEST(Array, ElementsSurviveEveryStorageStep) {
  struct Case {
    std::int32_t appended;
    std::int32_t capacity;
  };
  const Case cases[] = {{0, 32}, {1, 32}, {2, 32}, {3, 32}, {4, 32}, {5, 32}, {8, 32}, {9, 32}, {16, 32},
                        {17, 32}, {32, 32}, {33, 64}, {65, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appended);
    TJsonArray array;
    for (std::int32_t i = 0; i < c.appended; ++i) array.AppendElement(NewInteger(i));
    EXPECT_EQ(array.Capacity(), c.capacity);
    for (std::int32_t i = 0; i < c.appended; ++i) EXPECT_EQ(array.GetElement(i)->ToInteger(), i);
    EXPECT_EQ(array.ElementAt(c.appended), nullptr);
    array.PutElement(c.appended + 2, NewInteger(-1));  // one absent element in between
    EXPECT_EQ(array.ElementAt(c.appended + 1), nullptr);
    EXPECT_EQ(array.GetElement(c.appended + 2)->ToInteger(), -1);
    // Compaction drops the gap and keeps the last store: with 8 appended, that store went to index
    // 10 and 9 elements remain.
    array.CompactElements(false);
    EXPECT_EQ(array.ElementCount(), c.appended + 1);
  }
}

// A store far inside the capacity of a fresh list, then one below it.
TEST(Array, StoresInsideTheCapacityOfAnEmptyList) {
  TJsonArray array;
  array.PutElement(20, NewInteger(20));
  array.PutElement(2, NewInteger(2));
  EXPECT_EQ(array.Capacity(), 32);
  EXPECT_EQ(array.ElementCount(), 21);
  for (std::int32_t i = 0; i < 21; ++i) EXPECT_EQ(array.ElementAt(i) != nullptr, i == 2 || i == 20) << i;
  TJsonRef removed;
  array.DeleteElement(2, removed);
  EXPECT_EQ(removed->ToInteger(), 2);
  // The delete moves everything above index 2 down by one, absent slots included, so the value
  // stored at 20 is now at 19.
  EXPECT_EQ(array.GetElement(19)->ToInteger(), 20);
  EXPECT_EQ(array.ElementAt(20), nullptr);
}

TEST(Array, GrowthBeyond32BitsFailsBeforeChanging) {
  TJsonArray array;
  TJsonRef value = NewNull();
  array.AppendElement(value);
  // This index would need 2^31 slots, one more than a 32-bit signed count can express. The list
  // must throw before it touches its storage or takes a reference, which the three checks after
  // this confirm.
  EXPECT_THROW(array.PutElement(std::numeric_limits<std::int32_t>::max(), value), std::length_error);
  EXPECT_EQ(array.ElementCount(), 1);
  EXPECT_EQ(array.Capacity(), 32);
  EXPECT_EQ(CountOf(value), 2);
}

}  // namespace
}  // namespace trellis
