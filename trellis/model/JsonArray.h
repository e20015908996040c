// The element list of an array value: a growable vector of slots, each holding one
// counted reference or nothing (an absent element).
//
// Ownership: the list belongs to its array value and holds one reference per
// non-absent slot. Slots at or beyond ElementCount are always absent. Capacity is
// the list's logical size, which follows the growth rule below; the memory behind
// it starts smaller (none until the first store, then 4, 8, 16 and 32 slots from
// TNodePool) and reaches the capacity only beyond 32 slots. The storage never shrinks.
#pragma once

#include <cstdint>

#include "trellis/model/JsonValueIntf.h"

namespace trellis {

class TJsonArray {
 public:
  TJsonArray();  // 32 slots, no elements
  ~TJsonArray();
  TJsonArray(const TJsonArray&) = delete;
  TJsonArray& operator=(const TJsonArray&) = delete;

  std::int32_t ElementCount() const noexcept { return Count; }
  std::int32_t Capacity() const noexcept { return Slots; }

  // A counted reference to element `index`; absent outside 0..ElementCount-1 or for an absent slot.
  TJsonRef GetElement(std::int32_t index) const;
  // The same without taking a count: borrowed, valid while the slot is unchanged.
  IJsonValue* ElementAt(std::int32_t index) const noexcept {
    return index >= 0 && index < Count ? Items[index] : nullptr;
  }
  // Stores `value` at `index` (negative: nothing), growing the list; skipped slots become absent elements.
  void PutElement(std::int32_t index, const TJsonRef& value);
  // Appends and returns the index used (the old ElementCount).
  std::int32_t AppendElement(TJsonRef value);
  // Removes element `index` and hands its value to `out`; out of range leaves `out` untouched.
  void DeleteElement(std::int32_t index, TJsonRef& out);
  void RemoveAllElements(bool clearContent);
  void CompactElements(bool deep);  // drops absent elements, keeping the order of the rest
  // Makes `index` a valid slot: double, or index + 1. More than 2^31 - 1 slots throws
  // std::length_error, an allocation failure std::bad_alloc; either leaves the list as it was.
  void EnsureCapacity(std::int32_t index);

 private:
  // Makes the stored slots reach `needed` (at most Slots); throws before changing anything.
  void GrowStorage(std::int32_t needed, std::int32_t logicalSlots);

  IJsonValue** Items = nullptr;
  std::int32_t Count = 0;
  std::int32_t Slots;
  std::int32_t StoredSlots = 0;  // slots actually allocated; Count <= StoredSlots <= Slots
};

}  // namespace trellis
