// TJsonArray, the element list of an array value: a slot vector whose capacity grows
// by doubling, whose memory follows in smaller steps while the list is short, and
// which moves references in blocks when it closes gaps.
//
// Ownership: every non-absent slot below ElementCount is one counted reference owned
// by the list; slots at or beyond ElementCount are always absent. Moving a reference
// from one slot to another never changes a count.
#include "trellis/model/JsonArray.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "trellis/model/JsonValue.h"
#include "trellis/model/detail/NodePool.h"

namespace trellis {

using detail::TBlockSource;
using detail::TNodePool;

namespace {

constexpr std::int32_t MostSlots = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t FirstPooledSlots = 4;

}  // namespace

// Nothing can reach a list while it is destroyed, so the slots are read once.
void TJsonArray::ReleaseAll() noexcept {
  Dismantle(TNodePool::Here(), [](IJsonValue* value) { TJsonValue::Of(value)->Release(); });
}

void TJsonArray::FreeStorage(TNodePool::TThreadLists& lists) noexcept {
  if (StoredSlots <= PooledSlots) {
    TNodePool::Release(lists, Storage.Heap, static_cast<std::size_t>(StoredSlots) * sizeof(IJsonValue*));
  } else if (!detail::TArenaMap::Holds(Storage.Heap)) {
    std::free(Storage.Heap);
  }
  Count = 0;
  StoredSlots = InlineSlots;
  Storage.Inline[0] = nullptr;
  Storage.Inline[1] = nullptr;
}

TJsonRef TJsonArray::GetElement(std::int32_t index) const { return TJsonRef(ElementAt(index)); }

// The new capacity is twice the old, or index + 1 when doubling is not enough. Growth
// that cannot be expressed in 32 bits or allocated fails before the list changes.
void TJsonArray::EnsureCapacity(TBlockSource source, std::int32_t index) {
  if (index < StoredSlots) return;
  const std::int32_t capacity = Capacity();
  std::int32_t logicalSlots = capacity;
  if (index >= capacity) {
    if (index == MostSlots) throw std::length_error("array index out of range");
    const std::int64_t doubled = std::int64_t{capacity} * 2;
    logicalSlots = doubled > index ? static_cast<std::int32_t>(doubled > MostSlots ? MostSlots : doubled) : index + 1;
  }
  GrowStorage(source, index + 1, logicalSlots);
}

// Short lists step through pooled blocks of 4, 8, 16 ... slots; past the largest
// pooled block the storage is the whole capacity, on the general heap, or all of it
// in the arena of the read that builds the list; storage in an arena is never
// reallocated or freed, only left behind.
void TJsonArray::GrowStorage(TBlockSource source, std::int32_t needed, std::int32_t logicalSlots) {
  std::int32_t wanted = logicalSlots;
  if (needed <= PooledSlots) {
    wanted = FirstPooledSlots;
    while (wanted < needed) wanted *= 2;
    if (wanted > logicalSlots) wanted = logicalSlots;
  }
  if (static_cast<std::uint64_t>(wanted) > std::numeric_limits<std::size_t>::max() / sizeof(IJsonValue*)) {
    throw std::bad_alloc();  // a 32-bit address space cannot hold that many slots
  }
  const bool wasInline = StoredSlots <= InlineSlots;
  const bool wasPooled = !wasInline && StoredSlots <= PooledSlots;
  const std::size_t oldBytes = static_cast<std::size_t>(StoredSlots) * sizeof(IJsonValue*);
  const std::size_t newBytes = static_cast<std::size_t>(wanted) * sizeof(IJsonValue*);
  IJsonValue** const old = Items();
  IJsonValue** grown;
  const bool reallocated =
      wanted > PooledSlots && !wasInline && !wasPooled && !source.Arena && !detail::TArenaMap::Holds(old);
  if (source.Arena) {
    grown = static_cast<IJsonValue**>(source.Arena->AllocateSlots(newBytes));
  } else if (wanted <= PooledSlots) {
    grown = static_cast<IJsonValue**>(source.TakePooled(newBytes));
  } else if (reallocated) {
    grown = static_cast<IJsonValue**>(std::realloc(old, newBytes));
    if (!grown) throw std::bad_alloc();
  } else {
    grown = static_cast<IJsonValue**>(std::malloc(newBytes));
    if (!grown) throw std::bad_alloc();
  }
  if (!reallocated) {
    std::memcpy(grown, old, oldBytes);  // inline slots are read before the pointer takes their place
    if (source.Arena && !wasInline && detail::TArenaMap::Holds(old) && &detail::TArena::Of(old) == source.Arena) {
      source.Arena->RetireSlots(old, oldBytes);  // slots of the read's own arena serve its next list
    } else if (wasPooled) {
      TNodePool::Release(old, oldBytes);
    } else if (!wasInline && !detail::TArenaMap::Holds(old)) {
      std::free(old);
    }
  }
  Storage.Heap = grown;
  std::memset(grown + StoredSlots, 0, newBytes - oldBytes);
  StoredSlots = wanted;
}

void TJsonArray::PutElement(std::int32_t index, const TJsonRef& value) {
  if (index < 0) return;
  detail::TArena::NoteChangeAt(this);
  EnsureCapacity(index);
  IJsonValue* incoming = value.Get();
  if (incoming) incoming->AddRef();
  IJsonValue* previous = Items()[index];
  Items()[index] = incoming;
  if (index >= Count) Count = index + 1;
  if (previous) previous->Release();
}

void TJsonArray::DeleteElement(std::int32_t index, TJsonRef& out) {
  if (index < 0 || index >= Count) return;
  detail::TArena::NoteChangeAt(this);
  TJsonRef removed = TJsonRef::Adopt(Items()[index]);  // the slot's reference becomes the caller's
  --Count;
  if (index < Count) {
    std::memmove(Items() + index, Items() + index + 1, static_cast<std::size_t>(Count - index) * sizeof(IJsonValue*));
  }
  Items()[Count] = nullptr;
  out = std::move(removed);
}

// Releasing or clearing an element may run arbitrary destruction; the slots are
// read afresh each step so the list stays consistent even if that touches it.
void TJsonArray::RemoveAllElements(bool clearContent) {
  detail::TArena::NoteChangeAt(this);
  const std::int32_t initialCount = Count;
  for (std::int32_t index = 0; index < initialCount && index < StoredSlots; ++index) {
    if (!Items()[index]) continue;
    if (clearContent) Items()[index]->ClearContent(true);
    IJsonValue* value = Items()[index];
    Items()[index] = nullptr;
    if (value) TJsonValue::Of(value)->Release();
  }
  for (std::int32_t index = initialCount; index < Count; ++index) {
    IJsonValue* value = Items()[index];
    Items()[index] = nullptr;
    if (value) TJsonValue::Of(value)->Release();
  }
  Count = 0;
}

void TJsonArray::CompactElements(bool deep) {
  if (Count <= 0) return;
  detail::TArena::NoteChangeAt(this);
  std::int32_t write = 0;
  std::int32_t read = 0;
  while (read < Count) {
    while (read < Count && !Items()[read]) ++read;
    const std::int32_t runStart = read;
    while (read < Count && Items()[read]) ++read;
    const std::int32_t runLength = read - runStart;
    if (runLength > 0 && write < runStart) {
      std::memmove(Items() + write, Items() + runStart, static_cast<std::size_t>(runLength) * sizeof(IJsonValue*));
    }
    write += runLength;
  }
  std::memset(Items() + write, 0, static_cast<std::size_t>(Count - write) * sizeof(IJsonValue*));
  Count = write;
  if (!deep) return;
  for (std::int32_t index = 0; index < Count; ++index) {
    if (Items()[index]) Items()[index]->Compact(true);
  }
}

}  // namespace trellis
