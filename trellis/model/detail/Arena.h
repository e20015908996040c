// Document arenas: the memory of the values one read makes. A read takes every block
// of its tree (values, member entries, element slots, texts, the index of a large
// table) from chunks carved in order, so that the tree lies in memory in the order it
// was read, and a tree that nothing outside holds goes back in one step, all its
// chunks at once, without visiting a value.
//
// Memory policy: chunks are ChunkBytes long and aligned to ChunkBytes, so that the
// arena of a block is found from its address; a block too large for a chunk gets a
// chunk of its own, as long as it needs. Chunks come from the heap; a chunk given back
// joins a free list that later reads take from, and, as the node pool's slabs, chunks
// are returned to the heap only when the engine is unloaded (a chunk still in use
// then stays). A process-wide map records, per ChunkBytes of address space, whether
// it belongs to an arena, so that code which frees a block it did not make (a table
// dropping an entry, a list replacing its slots) can tell an arena's block, which it
// leaves where it is, from a pool or heap block, which it gives back.
//
// Life of an arena (the values' side is in JsonValue.cpp):
// - While the read runs, the arena is its reader's alone (TArenaRead).
// - Then it belongs to its tree. Made counts the values made in it. A value whose
//   count is above 1 when the root goes (held from outside, stored into another
//   tree) is a survivor. Counting survivors as they come and go would cost every
//   counted reference to a value of the tree a second locked step, on the arena
//   (about a tenth of a path read's time); instead the first count to rise from 1 to
//   2 marks the arena Shared, a flag that is set once and then only read.
// - When the root goes and the arena is unchanged, every value of the tree is
//   unreachable unless it is a survivor: with none (never Shared, or Shared and the
//   tree's counts all found at 1 by a look that frees nothing) the chunks go back at
//   once.
// - Otherwise the tree is walked as any tree: values whose count reaches 0 are
//   destroyed (their blocks stay in the arena), and the survivors live on. Gone
//   counts the values destroyed one by one, and the root's going once more; the
//   chunks go back when Gone reaches Made + 1, with whichever value dies last, on any
//   thread. Until then a survivor keeps all of its arena's chunks, not only those its
//   own blocks lie in: a program that keeps a small part of a large document and
//   drops the rest keeps the document's memory (a DeepCopy of the part does not). A release that leaves a count above 0
//   never touches the arena, so nothing reaches it after the step that completes Gone.
// - Changed is set by any change to an arena-built container after the read (a
//   member or element stored, replaced or removed, slots grown), to a string value's
//   text, or user data set. Space such a change frees inside the arena stays unused
//   until the arena goes. Values, entries and slots it adds come from the pool like
//   any other, are counted as usual, and make the tree go back by the walk.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "trellis/model/detail/ArenaMap.h"
#include "trellis/model/detail/NodePool.h"

namespace trellis {

class TJsonValue;

namespace detail {

// The header of every chunk, at its start.
struct TArenaChunk {
  class TArena* Owner;
  TArenaChunk* Next;
  std::size_t Bytes;  // ChunkBytes, or more for a chunk of one large block
};

class TArena {
 public:
  static constexpr std::size_t ChunkBytes = std::size_t{1} << TArenaMap::ChunkShift;

  // A new arena in a chunk of its own; throws std::bad_alloc.
  static TArena* Make();
  TArena(const TArena&) = delete;
  TArena& operator=(const TArena&) = delete;

  // The arena of a block it holds (a value made in one, for instance).
  static TArena& Of(const void* block) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(block) & ~(std::uintptr_t{ChunkBytes} - 1);
    return *reinterpret_cast<const TArenaChunk*>(address)->Owner;
  }

  // A block of `bytes`, 8-aligned, in order after the last, from the low end of the
  // chunk's room; throws std::bad_alloc when no chunk can be had.
  void* Allocate(std::size_t bytes) {
    bytes = Rounded(bytes);
    if (bytes > static_cast<std::size_t>(End - Next)) return AllocateInNewChunk(bytes);
    void* const block = Next;
    Next += bytes;
    return block;
  }
  // The same for the units of a string value's text, from the high end of the room,
  // so that values and members lie close together for the walks and lookups that pass
  // over texts without reading them, and no chunk is left half used for either.
  void* AllocateText(std::size_t bytes) {
    bytes = Rounded(bytes);
    if (bytes > static_cast<std::size_t>(End - Next)) return AllocateInNewChunk(bytes);
    End -= bytes;
    return End;
  }
  // The slots of an element list the read builds, `bytes` of them; and the slots it
  // grew out of, which go to a list of their size for the next list to grow into:
  // lists are read one after another, so one's left slots serve the next instead of
  // lying unused. Only blocks of a power of two of bytes are kept so.
  void* AllocateSlots(std::size_t bytes);
  void RetireSlots(void* slots, std::size_t bytes) noexcept;

  // The read that fills the arena, on its thread: the values it makes (Made), and the
  // root it hands out, after which the arena belongs to the tree.
  void NoteMade() noexcept { ++Made; }
  void Seal(const TJsonValue* root) noexcept {
    Root = root;
    Sealed = true;
  }
  // A read that failed: its values die as they are released, and the last one gives the chunks back.
  void Abandon() noexcept { NoteGone(1); }
  bool IsRoot(const TJsonValue* value) const noexcept { return Root == value; }

  // A value's count went from 1 to 2.
  void NoteShared() noexcept {
    if (!Shared.load(std::memory_order_relaxed)) Shared.store(true, std::memory_order_release);
  }
  // A container, a text or user data of the sealed tree changed (see above).
  void NoteChange() noexcept {
    if (Sealed) Changed.store(true, std::memory_order_relaxed);
  }
  // Marks the arena of `block` changed, when it lies in one.
  static void NoteChangeAt(const void* block) noexcept {
    if (TArenaMap::Holds(block)) Of(block).NoteChange();
  }
  // The root is going: whether the tree is unchanged, and whether its values may be
  // held beyond it (their counts are then to be looked at).
  bool Unchanged() const noexcept { return !Changed.load(std::memory_order_relaxed); }
  bool MaybeShared() const noexcept { return Shared.load(std::memory_order_acquire); }
  // `count` values were destroyed one by one, the root's going counting once more.
  // The last gives the chunks back.
  void NoteGone(std::int64_t count) noexcept {
    if (Gone.fetch_add(count, std::memory_order_acq_rel) + count == Made + 1) GiveBack();
  }
  // Every chunk goes back; nothing in them may be reached afterwards.
  void GiveBack() noexcept;

  // Returns the free chunks to the heap (the engine's unloading does; so may a program
  // that wants the memory back after dropping large trees).
  static void FreeSpareChunks() noexcept;
  // The chunks of ChunkBytes that arenas hold now.
  static std::size_t ChunksInUse() noexcept;

  // The shortest text, in units or bytes, that a read takes an arena for. A tree takes
  // about 2 to 3 bytes per unit of its text, so from here on it fills most of a chunk;
  // a shorter one takes the pool's blocks, so that a program that keeps many small trees
  // does not keep a mostly empty chunk for each. A TArenaCall lifts the limit.
  static constexpr std::size_t SmallestRead = 8192;
  // Whether a read of `units` takes an arena on this thread.
  static bool ForRead(std::size_t units) noexcept { return units >= SmallestRead || EveryRead(); }

  // The thread's read in progress, whose arena takes the blocks that the value
  // model's containers and texts allocate without being told where (the text of a
  // string value, the index of a large table); null when none is.
  static TArena* Filling() noexcept;
  // Whether a TArenaCall lives on this thread.
  static bool EveryRead() noexcept;

 private:
  friend class TArenaRead;
  TArena() noexcept = default;
  ~TArena() = default;
  static std::size_t Rounded(std::size_t bytes) noexcept { return (bytes + 7) & ~std::size_t{7}; }
  // The spare list of blocks of `bytes`, or -1 for a size no list keeps.
  static int SpareSizeOf(std::size_t bytes) noexcept {
    for (int k = 0; k < SpareSizes; ++k)
      if ((std::size_t{1} << (SlotShift + k)) == bytes) return k;
    return -1;
  }
  void* AllocateInNewChunk(std::size_t bytes);
  static void SetFilling(TArena* arena) noexcept;

  // Slot blocks of 2^(SlotShift + k) bytes that a list grew out of, k below SpareSizes.
  static constexpr int SlotShift = 5;
  static constexpr int SpareSizes = 12;
  struct TSpareSlots {
    TSpareSlots* Next;
  };

  char* Next = nullptr;  // the room of the current chunk: blocks below it, texts above
  char* End = nullptr;
  TSpareSlots* Spare[SpareSizes] = {};
  TArenaChunk* Chunks = nullptr;  // every chunk, the arena's own first one last
  const TJsonValue* Root = nullptr;
  std::int64_t Made = 0;
  bool Sealed = false;
  std::atomic<bool> Changed{false};
  std::atomic<bool> Shared{false};
  std::atomic<std::int64_t> Gone{0};
};

// One read's arena, from its first value to its end: made on first use, the thread's
// filling arena meanwhile; sealed with the root the read hands out, or abandoned.
class TArenaRead {
 public:
  TArenaRead() noexcept = default;
  TArenaRead(const TArenaRead&) = delete;
  TArenaRead& operator=(const TArenaRead&) = delete;
  ~TArenaRead() { End(nullptr); }

  TArena& Arena() {
    if (!Made) Open();
    return *Made;
  }
  // Ends the read: `root` (null for none) takes the arena over.
  void End(const TJsonValue* root) noexcept;

 private:
  void Open();
  TArena* Made = nullptr;
  TArena* Outer = nullptr;  // the filling arena of a read this one runs inside
};

// A call that drops everything it reads before it returns (the plug-in's): while one
// lives on a thread, every read on the thread takes an arena, however short its text,
// so that the call's tree goes back in one step with the call. Nests.
class TArenaCall {
 public:
  TArenaCall() noexcept;
  ~TArenaCall();
  TArenaCall(const TArenaCall&) = delete;
  TArenaCall& operator=(const TArenaCall&) = delete;
};

// Where a run that makes many values takes their blocks: the calling thread's pool
// lists, fetched once, or the arena of a read.
struct TBlockSource {
  TNodePool::TThreadLists* Lists = nullptr;
  TArena* Arena = nullptr;

  TBlockSource() noexcept = default;                                        // none yet
  TBlockSource(TNodePool::TThreadLists& lists) noexcept : Lists(&lists) {}  // NOLINT: lists are a source
  explicit TBlockSource(TArena& arena) noexcept : Arena(&arena) {}

  // A pooled block (up to TNodePool::LargestBlock), or one in the arena.
  void* TakePooled(std::size_t bytes) { return Arena ? Arena->Allocate(bytes) : TNodePool::Allocate(*Lists, bytes); }
  // A block beyond the pooled sizes: from the arena, else null (the caller's own heap call).
  void* TakeLarge(std::size_t bytes) { return Arena ? Arena->Allocate(bytes) : nullptr; }
  // Gives back a pooled block taken here and not used; the arena keeps its space.
  void GiveBackPooled(void* block, std::size_t bytes) noexcept {
    if (!Arena) TNodePool::Release(*Lists, block, bytes);
  }
};

}  // namespace detail
}  // namespace trellis
