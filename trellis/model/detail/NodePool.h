// Fixed-size block pools for the small, short-lived pieces of a value tree: values,
// member table entries and the first slot blocks of element lists. Parsing a
// document makes one of these per node, so taking them from a per-thread free list
// instead of the general heap is what keeps building and dropping a tree cheap.
//
// Memory policy: blocks come in fourteen sizes from 24 to 256 bytes (8-byte steps up
// to 64, then 16-byte and 32-byte steps), close enough together that a value or a
// member entry with its name inline wastes little to rounding, and are carved
// from slabs of 4 KiB, then 8 KiB, so that the uncarved rests of the last slabs of
// the fourteen sizes stay small beside a tree (with 16 and 32 KiB slabs they were
// 7% of twitter.json's tree; a slab is still only one heap call per 170 values).
// Each thread keeps one free list per size and touches no lock while that list has
// blocks. A block may be given back on any
// thread; it joins that thread's list, and a list that grows past 256 KiB goes to a
// global stack of batches under a mutex, so a thread that drops what another built
// does not hoard memory. A thread whose list is empty first carves the rest of its
// current slab (no lock), then takes a batch from that stack, then makes a new slab.
// When a thread exits, its free blocks and the uncarved rest of its slabs go to the
// global stack (platform/ThreadExit.h says which threads are watched, and how an
// unloaded library is never called back).
// Slabs are not returned while the engine is loaded: the pool's size is the
// high-water mark of the live blocks, and every slab stays reachable from a global
// registry. When the engine is unloaded (or the process ends), every slab whose
// blocks are all free is freed, whichever threads used it: free on the global stack,
// on the unloading thread's own list, or not yet carved. A slab with a block in use
// or on the list of a thread still running stays.
//
// Under AddressSanitizer every block is its own heap allocation instead, so that the
// sanitizer still sees each value: a use after release, and a leaked value, are
// reported as they would be without the pool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "trellis/model/detail/ArenaMap.h"

namespace trellis::detail {

inline constexpr int PoolSizeClasses = 14;
inline constexpr std::uint16_t PoolClassBytes[PoolSizeClasses] = {24, 32,  40,  48,  56,  64,  80,
                                                                  96, 112, 128, 160, 192, 224, 256};

// For each request size in eighths (0 to 32), the smallest class that holds it.
struct TPoolClassTable {
  std::uint8_t Classes[PoolClassBytes[PoolSizeClasses - 1] / 8 + 1];
};
constexpr TPoolClassTable MakePoolClassTable() noexcept {
  TPoolClassTable table{};
  int sizeClass = 0;
  for (std::size_t eighths = 0; eighths < sizeof(table.Classes); ++eighths) {
    while (PoolClassBytes[sizeClass] < eighths * 8) ++sizeClass;
    table.Classes[eighths] = static_cast<std::uint8_t>(sizeClass);
  }
  return table;
}
inline constexpr TPoolClassTable PoolClassOfEighths = MakePoolClassTable();

// The free memory a thread keeps of each block size.
inline constexpr std::size_t PoolLocalFreeBytes = std::size_t{256} << 10;
// For each class, the free blocks a thread keeps: a table rather than a division, as
// it is read on every release.
struct TPoolFreeLimits {
  std::size_t Blocks[PoolSizeClasses];
};
constexpr TPoolFreeLimits MakePoolFreeLimits() noexcept {
  TPoolFreeLimits limits{};
  for (int sizeClass = 0; sizeClass < PoolSizeClasses; ++sizeClass)
    limits.Blocks[sizeClass] = PoolLocalFreeBytes / PoolClassBytes[sizeClass];
  return limits;
}
inline constexpr TPoolFreeLimits PoolFreeLimits = MakePoolFreeLimits();

class TNodePool {
 public:
#if defined(__SANITIZE_ADDRESS__)
  static constexpr bool Pools = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  static constexpr bool Pools = false;
#else
  static constexpr bool Pools = true;
#endif
#else
  static constexpr bool Pools = true;
#endif

  static constexpr int SizeClasses = PoolSizeClasses;
  static constexpr std::size_t SmallestBlock = PoolClassBytes[0];
  static constexpr std::size_t LargestBlock = PoolClassBytes[PoolSizeClasses - 1];

  // A free block. Next links the list; Ahead is a hint, the block that will be taken
  // about AheadDistance takes later, fetched early to hide the miss of reaching it. In
  // the first block of a batch on the global list, Ahead holds the next batch and the
  // block also records the batch's length. Three words, so that the smallest block holds it.
  struct TFreeBlock {
    TFreeBlock* Next;
    TFreeBlock* Ahead;
    std::size_t Count;
  };
  static constexpr unsigned AheadDistance = 8;

  // The free lists of one thread, and the rest of its current slab of each size. Plain
  // data, so that it needs no construction and stays usable until the thread is gone,
  // whatever order the thread's other objects are destroyed in. A run that takes or
  // gives back many blocks (a parse, the teardown of a tree) fetches the calling
  // thread's once (Here) and passes them to each call, so that a block costs no
  // thread-local lookup, which in a shared library is a call of its own; the common
  // case of each call is then inline. Only the thread that fetched them may use them.
  struct TThreadLists {
    TFreeBlock* Free[PoolSizeClasses];
    std::size_t FreeCount[PoolSizeClasses];
    char* CarveNext[PoolSizeClasses];
    char* CarveEnd[PoolSizeClasses];
    std::size_t NextSlabBytes[PoolSizeClasses];
    TFreeBlock* Recent[PoolSizeClasses][AheadDistance];  // the last blocks pushed, for Ahead
    unsigned RecentIndex[PoolSizeClasses];
    bool ExitHooked;
    bool Exited;
    bool Open;  // hooked and not exited: given-back blocks join these lists
  };
  static TThreadLists& Here() noexcept;

  // A block of at least `size` bytes (1..LargestBlock), aligned to 8 bytes.
  // Throws std::bad_alloc when no new slab can be had.
  static void* Allocate(std::size_t size) { return AllocateOfClass(SizeClassFor(size)); }
  static void* Allocate(TThreadLists& lists, std::size_t size) { return AllocateInClass(lists, SizeClassFor(size)); }
  // Gives back a block from Allocate with the same `size`; null does nothing. A block
  // may be given back to the lists of any thread. A block of a document arena (a
  // member entry or slots that an arena-built container drops) stays in its arena.
  static void Release(void* block, std::size_t size) noexcept {
    if (!detail::TArenaMap::Holds(block)) ReleaseOfClass(block, SizeClassFor(size));
  }
  static void Release(TThreadLists& lists, void* block, std::size_t size) noexcept {
    if (!detail::TArenaMap::Holds(block)) ReleaseInClass(lists, block, SizeClassFor(size));
  }
  // Starts fetching the memory at `address` for writing; any address, null included,
  // is allowed, as a prefetch never faults. Tree walks that free what they visit use
  // it to overlap the misses of the blocks they will reach next.
  static void Prefetch(const void* address) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address, 1);
#else
    static_cast<void>(address);
#endif
  }
  // Puts a block on open lists, whatever their length: the pool's own step, which its
  // entries follow with the length check.
  static void PushFree(TThreadLists& lists, void* block, int sizeClass) noexcept {
    auto* const freed = static_cast<TFreeBlock*>(block);
    freed->Next = lists.Free[sizeClass];
    TFreeBlock*& recent = lists.Recent[sizeClass][lists.RecentIndex[sizeClass]++ % AheadDistance];
    freed->Ahead = recent;  // pushed AheadDistance pushes ago, so taken that many takes later
    recent = freed;
    lists.Free[sizeClass] = freed;
    ++lists.FreeCount[sizeClass];
  }
  // The block size Allocate uses for `size` (a request up to LargestBlock).
  static constexpr std::size_t BlockSizeFor(std::size_t size) noexcept { return ClassBytes(SizeClassFor(size)); }
  // The block size of a size class (0 to SizeClasses - 1).
  static constexpr std::size_t ClassBytes(int sizeClass) noexcept { return PoolClassBytes[sizeClass]; }
  // The free blocks a thread keeps of a size class (PoolLocalFreeBytes of them); a list that
  // would grow past it goes to the global stack.
  static constexpr std::size_t LocalFreeBlocks(int sizeClass) noexcept { return PoolFreeLimits.Blocks[sizeClass]; }

 private:
  // The class of a request, read from a table by eighths of the size: inline, so
  // that it folds away for the constant sizes of values, and one load for the
  // sizes of member entries, which vary with the name.
  static constexpr int SizeClassFor(std::size_t size) noexcept { return PoolClassOfEighths.Classes[(size + 7) / 8]; }
  // The pool's entries. Those without lists look up the calling thread's and do the
  // whole work; those with lists do what the inline common case below leaves: a list
  // with no block, lists not open, a list full, a null block, or no pool at all.
  static void* AllocateOfClass(int sizeClass);
  static void* AllocateOfClass(TThreadLists& lists, int sizeClass);
  static void ReleaseOfClass(void* block, int sizeClass) noexcept;
  static void ReleaseOfClass(TThreadLists& lists, void* block, int sizeClass) noexcept;

  static void* AllocateInClass(TThreadLists& lists, int sizeClass) {
    TFreeBlock* const block = lists.Free[sizeClass];
    if (!Pools || !block) return AllocateOfClass(lists, sizeClass);
    lists.Free[sizeClass] = block->Next;
    --lists.FreeCount[sizeClass];
    // Freed blocks lie scattered, and each is reached only through the one before;
    // fetching a later one now takes that miss off a following call. A prefetch
    // never faults, so an absent hint needs no test.
    Prefetch(block->Ahead);
    return block;
  }
  static void ReleaseInClass(TThreadLists& lists, void* block, int sizeClass) noexcept {
    if (!Pools || !lists.Open || !block || lists.FreeCount[sizeClass] >= LocalFreeBlocks(sizeClass))
      return ReleaseOfClass(lists, block, sizeClass);
    PushFree(lists, block, sizeClass);
  }
};

}  // namespace trellis::detail
