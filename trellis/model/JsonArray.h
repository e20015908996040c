// The element list of an array value: a growable vector of slots, each holding one
// counted reference or nothing (an absent element).
//
// Ownership: the list belongs to its array value and holds one reference per
// non-absent slot. Slots at or beyond ElementCount are always absent. Capacity is
// the list's logical size, which follows the growth rule below; the memory behind
// it starts smaller (two slots inside the list itself, in the place of the pointer
// to the storage, then 4, 8, 16 and 32 slots from TNodePool) and matches the capacity only beyond 32 slots. The storage
// never shrinks. A list a read builds takes its storage from the read's document
// arena; every later change to a list tells the arena it lies in, if any (detail/Arena.h).
#pragma once

#include <cstdint>
#include <utility>

#include "trellis/model/JsonValueIntf.h"
#include "trellis/model/detail/Arena.h"
#include "trellis/model/detail/NodePool.h"

namespace trellis {

namespace detail {
struct access;  // the engine's door to the internals (detail/Access.h)
}

class TJsonArray {
 public:
  TJsonArray() noexcept = default;  // 32 slots, no elements
  // An array value's list was dismantled by the teardown of its value, and one never
  // filled holds nothing: only a list with elements or storage has work here.
  ~TJsonArray() {
    if (Count != 0 || StoredSlots > InlineSlots) ReleaseAll();
  }
  TJsonArray(const TJsonArray&) = delete;
  TJsonArray& operator=(const TJsonArray&) = delete;

  std::int32_t ElementCount() const noexcept { return Count; }
  std::int32_t Capacity() const noexcept { return StoredSlots > SmallCapacity ? StoredSlots : SmallCapacity; }

  // A counted reference to element `index`; absent outside 0..ElementCount-1 or for an absent slot.
  TJsonRef GetElement(std::int32_t index) const;
  // The same without taking a count: borrowed, valid while the slot is unchanged.
  IJsonValue* ElementAt(std::int32_t index) const noexcept {
    return index >= 0 && index < Count ? Items()[index] : nullptr;
  }
  // The slots themselves, borrowed: at least two, and at least ElementCount; those at
  // or past ElementCount are absent. Valid until the list grows. The tree walk reads
  // them so, one storage lookup per step.
  IJsonValue* const* SlotData() const noexcept { return Items(); }
  // Stores `value` at `index` (negative: nothing), growing the list; skipped slots become absent elements.
  void PutElement(std::int32_t index, const TJsonRef& value);
  // Appends and returns the index used (the old ElementCount).
  std::int32_t AppendElement(TJsonRef value) {
    detail::TArena::NoteChangeAt(this);
    return AppendElement(detail::TNodePool::Here(), std::move(value));
  }
  // Removes element `index` and hands its value to `out`; out of range leaves `out` untouched.
  void DeleteElement(std::int32_t index, TJsonRef& out);
  void RemoveAllElements(bool clearContent);
  void CompactElements(bool deep);  // drops absent elements, keeping the order of the rest
  // Makes `index` a valid slot: double, or index + 1. More than 2^31 - 1 slots throws
  // std::length_error, an allocation failure std::bad_alloc; either leaves the list as it was.
  void EnsureCapacity(std::int32_t index) {
    detail::TArena::NoteChangeAt(this);
    EnsureCapacity(detail::TNodePool::Here(), index);
  }

 private:
  friend struct detail::access;
  // AppendElement for the run that builds the list, its storage taken from `source`.
  std::int32_t AppendElement(detail::TBlockSource source, TJsonRef value) {
    const std::int32_t index = Count;
    if (index >= StoredSlots) EnsureCapacity(source, index);
    Items()[index] = value.Detach();  // the list takes over the argument's reference
    Count = index + 1;
    return index;
  }
  // EnsureCapacity with the storage taken from `source`, as AppendElement's.
  void EnsureCapacity(detail::TBlockSource source, std::int32_t index);
  // Empties the list for good: hands each element's reference to `drop`, in index
  // order, and gives the storage back, a pooled block to `lists`. The values a few
  // slots ahead are fetched early: dropping a tree touches each value once, and those
  // misses would otherwise come one after the other. The list is left empty with its
  // inline slots, as a new one; nothing may reach it meanwhile.
  template <class TDrop>
  void Dismantle(detail::TNodePool::TThreadLists& lists, TDrop&& drop) noexcept {
    if (StoredSlots <= InlineSlots) {
      // Two slots at most, in the list itself: no loop bounds, nothing worth fetching ahead.
      for (IJsonValue*& value : Storage.Inline)
        if (value) drop(std::exchange(value, nullptr));
      Count = 0;
      return;
    }
    IJsonValue* const* const items = Storage.Heap;
    const std::int32_t count = Count;
    for (std::int32_t index = 0; index < count && index < FetchAhead; ++index)
      detail::TNodePool::Prefetch(items[index]);
    for (std::int32_t index = 0; index < count; ++index) {
      if (index + FetchAhead < count) detail::TNodePool::Prefetch(items[index + FetchAhead]);
      if (IJsonValue* value = items[index]) drop(value);
    }
    FreeStorage(lists);
  }

  // The capacity of every list whose storage holds at most this many slots. A list
  // grows past it only by storing beyond it, and then its storage is its capacity.
  static constexpr std::int32_t SmallCapacity = 32;
  static constexpr std::int32_t InlineSlots = 2;
  static constexpr std::int32_t PooledSlots =
      static_cast<std::int32_t>(detail::TNodePool::LargestBlock / sizeof(IJsonValue*));
  static constexpr std::int32_t FetchAhead = 4;  // slots whose values are fetched before they are dropped

  // Makes the storage hold at least `needed` slots and at most `logicalSlots`;
  // throws before changing anything.
  void GrowStorage(detail::TBlockSource source, std::int32_t needed, std::int32_t logicalSlots);
  // Releases every element and gives back the storage, for a list destroyed whole.
  void ReleaseAll() noexcept;
  // Gives back storage outside the list, whose slots are all dropped, and returns to
  // the inline slots with no elements.
  void FreeStorage(detail::TNodePool::TThreadLists& lists) noexcept;

  // The slots: inside the list while there are InlineSlots of them, otherwise a
  // TNodePool block, or a heap block beyond the pooled sizes.
  IJsonValue** Items() noexcept { return StoredSlots > InlineSlots ? Storage.Heap : Storage.Inline; }
  IJsonValue* const* Items() const noexcept { return StoredSlots > InlineSlots ? Storage.Heap : Storage.Inline; }

  std::int32_t Count = 0;
  std::int32_t StoredSlots = InlineSlots;  // Count <= StoredSlots <= Capacity()
  union {
    IJsonValue* Inline[InlineSlots];
    IJsonValue** Heap;
  } Storage{};
};

}  // namespace trellis
