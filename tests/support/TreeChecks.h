// Checks of a member table's shape for tests: every balance factor against the true
// heights, every hash against its name, the count, and the member order of a walk.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "trellis/model/MemberTable.h"

namespace trellis::testing_support {

// Member order: hash descending as unsigned, then the whole name ascending by units.
inline bool OrdersBefore(const TJsonAvlEntry& a, const TJsonAvlEntry& b) {
  if (a.HashCode != b.HashCode) return a.HashCode > b.HashCode;
  return a.Name() < b.Name();
}

// Checks every balance factor against the true heights; returns the height.
inline int CheckedHeight(const TJsonAvlEntry* entry) {
  if (!entry) return 0;
  const int less = CheckedHeight(entry->LessChild);
  const int greater = CheckedHeight(entry->GreaterChild);
  EXPECT_EQ(entry->BalanceFactor, greater - less) << "at member of hash " << entry->HashCode;
  EXPECT_GE(entry->BalanceFactor, -1);
  EXPECT_LE(entry->BalanceFactor, 1);
  EXPECT_EQ(entry->HashCode, TJsonAvlEntry::NameHash(entry->Name()));
  return 1 + std::max(less, greater);
}

inline void ExpectSoundTree(const TJsonAvlTree& table, std::size_t expectedCount) {
  CheckedHeight(table.RootEntry());
  ASSERT_EQ(table.EntryCount(), static_cast<std::int32_t>(expectedCount));
  TJsonAvlIterator cursor = table.NewCursor();
  const TJsonAvlEntry* previous = nullptr;
  std::size_t walked = 0;
  for (cursor.Rewind(); const TJsonAvlEntry* entry = cursor.CurrentEntry(); cursor.Advance()) {
    if (previous) {
      ASSERT_TRUE(OrdersBefore(*previous, *entry));
    }
    previous = entry;
    ++walked;
  }
  EXPECT_EQ(walked, expectedCount);
}

}  // namespace trellis::testing_support
