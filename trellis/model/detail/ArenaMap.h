// TArenaMap: which parts of the address space belong to document arenas (Arena.h),
// one flag per chunk of 32 KiB, so that code freeing a block can tell an arena's
// block (which stays where it is) from a pool or heap block. Kept apart from
// Arena.h because the node pool's release asks it too.
//
// Memory policy: a table of 2^15 leaves, each a leaf of 2^17 bits (16 KiB) made on
// first use (with the C library's calloc, outside the engine's own allocation); the leaves
// stay until the engine is unloaded with no chunk left marked.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace trellis::detail {

// The map of the address space's arena chunks, one flag per ChunkBytes.
class TArenaMap {
 public:
  // 32 KiB: the C library's aligned allocation of 64 KiB takes half as much again
  // (above its mapping threshold, nothing of the block is split off), of 32 KiB only
  // the block.
  static constexpr int ChunkShift = 15;
  static constexpr int LeafBits = 17;  // a leaf covers 2^32 bytes
  static constexpr int TopBits = 15;   // 47-bit addresses, the user space of the 64-bit targets
  using TWord = std::atomic<std::uint64_t>;
  using TLeaf = TWord[(std::size_t{1} << LeafBits) / 64];  // one bit per chunk

  // Whether `block` lies in an arena's chunk (any address, null included).
  static bool Holds(const void* block) noexcept {
    const std::uint64_t address = reinterpret_cast<std::uintptr_t>(block);
    const std::uint64_t top = address >> (ChunkShift + LeafBits);
    if (top >= (std::uint64_t{1} << TopBits)) return false;
    TLeaf* const leaf = Top[top].load(std::memory_order_acquire);
    if (!leaf) return false;
    const std::uint64_t chunk = (address >> ChunkShift) & ((std::uint64_t{1} << LeafBits) - 1);
    return ((*leaf)[chunk / 64].load(std::memory_order_relaxed) >> (chunk % 64) & 1) != 0;
  }
  // Marks or clears the ChunkBytes at `chunk`; marking may fail only for want of a
  // leaf (false), or for an address beyond TopBits.
  static bool Mark(const void* chunk, bool arena) noexcept;
  // Frees the leaves when no chunk is marked any more (the engine's unloading).
  static void FreeLeavesIfEmpty() noexcept;

 private:
  static std::atomic<TLeaf*> Top[std::size_t{1} << TopBits];
};

}  // namespace trellis::detail
