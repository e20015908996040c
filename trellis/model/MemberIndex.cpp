// The member index: linear probing over tagged entry addresses, one slot per name
// hash, with deletion by moving later members of a probe run back, so that no slot is
// ever marked deleted.
//
// Ownership: the index belongs to its table (TJsonAvlTree::Index) and points at the
// table's entries without owning them.
#include "trellis/model/detail/MemberIndex.h"

#include <new>
#include <random>

#include "trellis/model/detail/Arena.h"

#include "trellis/model/MemberTable.h"

namespace trellis::detail {

namespace {

constexpr int AddressBits = 48;
constexpr std::uint64_t AddressMask = (std::uint64_t{1} << AddressBits) - 1;

std::uint64_t TagOf(std::uint32_t hash) noexcept { return std::uint64_t{hash >> 16} << AddressBits; }

TJsonAvlEntry* EntryOf(std::uint64_t slot) noexcept {
  return reinterpret_cast<TJsonAvlEntry*>(static_cast<std::uintptr_t>(slot & AddressMask));
}

std::uint64_t DrawSeed() noexcept {
  try {
    std::random_device device;
    return std::uint64_t{device()} << 32 | device();
  } catch (...) {
    // Without a source of randomness the homes are still spread, only predictable.
    return reinterpret_cast<std::uintptr_t>(&DrawSeed);
  }
}

}  // namespace

std::uint64_t TJsonMemberIndex::HomeSeed() noexcept {
  static const std::uint64_t seed = DrawSeed();
  return seed;
}

TJsonMemberIndex* TJsonMemberIndex::Make(std::size_t members) {
  int bits = 4;
  while (((std::size_t{1} << bits) * 3) / 4 < members) ++bits;
  const std::size_t slots = std::size_t{1} << bits;
  const std::size_t bytes = sizeof(TJsonMemberIndex) + slots * sizeof(std::uint64_t);
  // A read's table keeps its index in the read's arena, which frees it with the tree.
  TArena* const arena = TArena::Filling();
  void* const block = arena ? arena->Allocate(bytes) : ::operator new(bytes);
  auto* index = new (block) TJsonMemberIndex(bits);
  std::uint64_t* const first = index->Slots();
  for (std::size_t at = 0; at < slots; ++at) first[at] = 0;
  return index;
}

void TJsonMemberIndex::Free(TJsonMemberIndex* index) noexcept {
  if (!index) return;
  index->~TJsonMemberIndex();
  if (!TArenaMap::Holds(index)) ::operator delete(index);
}

bool TJsonMemberIndex::Fits(const TJsonAvlEntry* entry) noexcept {
  return (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(entry)) & ~AddressMask) == 0;
}

void TJsonMemberIndex::Insert(TJsonAvlEntry* entry) noexcept {
  std::uint64_t* const slots = Slots();
  const std::size_t mask = Capacity - 1;
  const std::uint32_t hash = entry->HashCode;
  const std::uint64_t tag = TagOf(hash);
  std::size_t at = Home(hash);
  for (; slots[at] != 0; at = (at + 1) & mask) {
    if ((slots[at] & ~AddressMask) == tag && EntryOf(slots[at])->HashCode == hash) return;
  }
  slots[at] = tag | static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(entry));
}

void TJsonMemberIndex::InsertAll(const TJsonMemberIndex& other) noexcept {
  const std::uint64_t* const slots = other.Slots();
  for (std::size_t at = 0; at < other.Capacity; ++at) {
    if (slots[at] != 0) Insert(EntryOf(slots[at]));
  }
}

void TJsonMemberIndex::Erase(const TJsonAvlEntry* entry, TJsonAvlEntry* other) noexcept {
  std::uint64_t* const slots = Slots();
  const std::size_t mask = Capacity - 1;
  std::size_t hole = Home(entry->HashCode);
  for (; EntryOf(slots[hole]) != entry; hole = (hole + 1) & mask) {
    if (slots[hole] == 0) return;  // another entry of its hash stands for it
  }
  if (other) {
    slots[hole] = TagOf(other->HashCode) | static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(other));
    return;
  }
  // A later member of the run moves into the hole unless its home lies cyclically
  // after the hole, up to its own slot (it would then no longer be found).
  for (std::size_t at = (hole + 1) & mask; slots[at] != 0; at = (at + 1) & mask) {
    const std::size_t home = Home(EntryOf(slots[at])->HashCode);
    const bool stays = hole < at ? (home > hole && home <= at) : (home > hole || home <= at);
    if (stays) continue;
    slots[hole] = slots[at];
    hole = at;
  }
  slots[hole] = 0;
}

TJsonAvlEntry* TJsonMemberIndex::Find(std::uint32_t hash) const noexcept {
  const std::uint64_t* const slots = Slots();
  const std::size_t mask = Capacity - 1;
  const std::uint64_t tag = TagOf(hash);
  for (std::size_t at = Home(hash); slots[at] != 0; at = (at + 1) & mask) {
    if ((slots[at] & ~AddressMask) != tag) continue;
    TJsonAvlEntry* const entry = EntryOf(slots[at]);
    if (entry->HashCode == hash) return entry;
  }
  return nullptr;
}

}  // namespace trellis::detail
