// The hash index of a large member table: an open-addressing array of the table's
// entries by name hash, so that finding a member of a table too large for the caches
// costs two memory reads (the slot, the entry) instead of one per level of the tree.
// The tree stays the member order and the owner of the entries; the index only
// points at them, and a table without one (small, or refused) finds through the tree.
//
// The index holds one entry of each hash: members whose names share a hash (names
// can be built to) are found through the tree, in O(log n) name comparisons, so that
// they cannot make a probe run long. Where an entry's home slot lies depends on a
// number drawn once per process, so that names cannot be chosen to crowd one run
// with different hashes either.
//
// Memory policy: one heap block (or, for a table a read builds, a block of its
// document arena) of a header and 8-byte slots, a power of two of them, at most three
// quarters full; tables below IndexedMembers have none. A slot holds the entry's
// address in its low 48 bits and the top 16 bits of the name hash above it, so that
// a probe rejects most other members without reading their entries. An entry whose
// address does not fit in 48 bits cannot be indexed; the table then drops its index.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trellis {

class TJsonAvlEntry;

namespace detail {

class alignas(std::uint64_t) TJsonMemberIndex {  // the slots follow the header
 public:
  // Tables of at least this many members are indexed.
  static constexpr std::int32_t IndexedMembers = 1024;

  // An empty index with room for `members` entries; throws std::bad_alloc.
  static TJsonMemberIndex* Make(std::size_t members);
  static void Free(TJsonMemberIndex* index) noexcept;
  TJsonMemberIndex(const TJsonMemberIndex&) = delete;
  TJsonMemberIndex& operator=(const TJsonMemberIndex&) = delete;

  bool HasRoomFor(std::size_t members) const noexcept { return members <= Capacity - Capacity / 4; }
  static bool Fits(const TJsonAvlEntry* entry) noexcept;
  // Adds an entry that Fits, while HasRoomFor(members after it) holds, unless the
  // index holds an entry of its hash already.
  void Insert(TJsonAvlEntry* entry) noexcept;
  // Adds every entry of `other`, while HasRoomFor(all of them) holds: the step that
  // grows an index, cheaper than walking the tree.
  void InsertAll(const TJsonMemberIndex& other) noexcept;
  // Forgets an entry the table no longer holds: when the index holds it for its hash,
  // `other` (an entry of the same hash that the table still holds, or null) takes its slot.
  void Erase(const TJsonAvlEntry* entry, TJsonAvlEntry* other) noexcept;
  // The entry the index holds for `hash`, or null when the table has no member of that
  // hash. A member of that hash with another name is to be found through the tree.
  TJsonAvlEntry* Find(std::uint32_t hash) const noexcept;

  TJsonAvlEntry* Root = nullptr;  // the indexed tree's root link, kept here while there is an index

 private:
  explicit TJsonMemberIndex(int bits) noexcept : Capacity(std::size_t{1} << bits), Shift(64 - bits), Seed(HomeSeed()) {}
  std::size_t Home(std::uint32_t hash) const noexcept {
    return static_cast<std::size_t>(((hash ^ Seed) * 0x9E3779B97F4A7C15ull) >> Shift);  // Fibonacci hashing
  }
  // The process's number for the homes, drawn at its first use (so that no table made
  // while other code starts up sees another), kept by each index.
  static std::uint64_t HomeSeed() noexcept;
  std::uint64_t* Slots() noexcept { return reinterpret_cast<std::uint64_t*>(this + 1); }
  const std::uint64_t* Slots() const noexcept { return reinterpret_cast<const std::uint64_t*>(this + 1); }

  std::size_t Capacity;
  int Shift;
  std::uint64_t Seed;
};

}  // namespace detail
}  // namespace trellis
