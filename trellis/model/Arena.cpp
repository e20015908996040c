// Document arenas: chunks, their free list, the map of their addresses, and the
// thread's filling arena.
//
// Ownership: a chunk belongs to one arena from the time the arena takes it until it
// gives it back; then it is on the free list (under its mutex) until an arena takes
// it again or the engine is unloaded. An arena lives at the start of its first chunk.
// The map's leaves belong to the map.
#include "trellis/model/detail/Arena.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/ThreadExit.h"
#include "trellis/model/detail/MadeOnce.h"

namespace trellis::detail {

std::atomic<TArenaMap::TLeaf*> TArenaMap::Top[std::size_t{1} << TopBits] = {};

namespace {

constexpr std::size_t ChunkBytes = TArena::ChunkBytes;
// Blocks start after the header, at a multiple of 64 bytes.
constexpr std::size_t HeaderBytes = 64;
static_assert(sizeof(TArenaChunk) <= HeaderBytes);
constexpr std::size_t ArenaBytes = (sizeof(TArena) + 63) / 64 * 64;

// Made on first use in static storage and never destroyed, as values may be released
// during static destruction; the unloading's teardown empties it.
struct TChunkStore {
  std::mutex Lock;
  TArenaChunk* Free = nullptr;  // chunks of ChunkBytes, still marked in the map
  std::size_t Used = 0;         // chunks held by arenas
  std::mutex MapLock;           // taken to make a leaf
};

constinit TMadeOnce<TChunkStore> ChunkStore;

TChunkStore& Store() { return ChunkStore.Get(); }

// A chunk of `bytes` (ChunkBytes, or more for one large block), its first ChunkBytes
// marked; throws std::bad_alloc.
TArenaChunk* NewChunk(std::size_t bytes) {
  void* const memory = ::operator new (bytes, std::align_val_t{ChunkBytes});
  if (!TArenaMap::Mark(memory, true)) {
    ::operator delete (memory, std::align_val_t{ChunkBytes});
    throw std::bad_alloc();
  }
  auto* const chunk = static_cast<TArenaChunk*>(memory);
  chunk->Bytes = bytes;
  return chunk;
}

void DeleteChunk(TArenaChunk* chunk) noexcept {
  TArenaMap::Mark(chunk, false);
  ::operator delete (static_cast<void*>(chunk), std::align_val_t{ChunkBytes});
}

// A chunk of ChunkBytes for `owner`: a free one, else a new one.
TArenaChunk* TakeChunk(TArena* owner) {
  TChunkStore& store = Store();
  TArenaChunk* chunk;
  {
    const std::lock_guard<std::mutex> hold(store.Lock);
    chunk = store.Free;
    if (chunk) store.Free = chunk->Next;
    ++store.Used;
  }
  if (!chunk) {
    try {
      chunk = NewChunk(ChunkBytes);
    } catch (...) {
      const std::lock_guard<std::mutex> hold(store.Lock);
      --store.Used;
      throw;
    }
  }
  chunk->Owner = owner;
  chunk->Next = nullptr;
  return chunk;
}

#if TRELLIS_THREAD_STATE_IN_SLOT
// The filling arena and the count of TArenaCall objects alive on the thread, in TLS
// slots (see platform/ThreadExit.h).
constinit TThreadWord FillingArenaSlot;
constinit TThreadWord ArenaCallsSlot;

TArena* FillingArenaHere() noexcept { return reinterpret_cast<TArena*>(FillingArenaSlot.Get()); }
void SetFillingArenaHere(TArena* arena) noexcept { FillingArenaSlot.Set(reinterpret_cast<std::uintptr_t>(arena)); }
int ArenaCallsHere() noexcept { return static_cast<int>(ArenaCallsSlot.Get()); }
void AddArenaCallsHere(int change) noexcept {
  ArenaCallsSlot.Set(static_cast<std::uintptr_t>(static_cast<std::intptr_t>(ArenaCallsHere() + change)));
}
#else
thread_local TArena* FillingArena = nullptr;
thread_local int ArenaCalls = 0;  // TArenaCall objects alive on the thread

TArena* FillingArenaHere() noexcept { return FillingArena; }
void SetFillingArenaHere(TArena* arena) noexcept { FillingArena = arena; }
int ArenaCallsHere() noexcept { return ArenaCalls; }
void AddArenaCallsHere(int change) noexcept { ArenaCalls += change; }
#endif

// When the engine is unloaded (or the process ends), the free chunks go back to the
// heap, and the map's leaves with them when no arena holds a chunk any more.
struct TArenaTeardown {
  TArenaTeardown() noexcept = default;
  TArenaTeardown(const TArenaTeardown&) = delete;
  TArenaTeardown& operator=(const TArenaTeardown&) = delete;
  ~TArenaTeardown() {
    TArena::FreeSpareChunks();
    TChunkStore& store = Store();
    const std::lock_guard<std::mutex> hold(store.Lock);
    if (store.Used == 0) TArenaMap::FreeLeavesIfEmpty();
  }
};

TArenaTeardown Teardown;

}  // namespace

bool TArenaMap::Mark(const void* chunk, bool arena) noexcept {
  const std::uint64_t address = reinterpret_cast<std::uintptr_t>(chunk);
  const std::uint64_t top = address >> (ChunkShift + LeafBits);
  if (top >= (std::uint64_t{1} << TopBits)) return false;
  TLeaf* leaf = Top[top].load(std::memory_order_acquire);
  if (!leaf) {
    if (!arena) return true;
    TChunkStore& store = Store();
    const std::lock_guard<std::mutex> hold(store.MapLock);
    leaf = Top[top].load(std::memory_order_acquire);
    if (!leaf) {
      leaf = static_cast<TLeaf*>(std::calloc(1, sizeof(TLeaf)));
      if (!leaf) return false;
      Top[top].store(leaf, std::memory_order_release);
    }
  }
  const std::uint64_t index = (address >> ChunkShift) & ((std::uint64_t{1} << LeafBits) - 1);
  const std::uint64_t bit = std::uint64_t{1} << (index % 64);
  if (arena) {
    (*leaf)[index / 64].fetch_or(bit, std::memory_order_relaxed);
  } else {
    (*leaf)[index / 64].fetch_and(~bit, std::memory_order_relaxed);
  }
  return true;
}

void TArenaMap::FreeLeavesIfEmpty() noexcept {
  for (std::atomic<TLeaf*>& slot : Top) {
    TLeaf* const leaf = slot.load(std::memory_order_acquire);
    if (!leaf) continue;
    for (const TWord& word : *leaf)
      if (word.load(std::memory_order_relaxed) != 0) return;
  }
  for (std::atomic<TLeaf*>& slot : Top) std::free(slot.exchange(nullptr, std::memory_order_acq_rel));
}

TArena* TArena::Make() {
  TArenaChunk* const chunk = TakeChunk(nullptr);
  auto* const arena = new (reinterpret_cast<char*>(chunk) + HeaderBytes) TArena();
  chunk->Owner = arena;
  arena->Chunks = chunk;
  arena->Next = reinterpret_cast<char*>(chunk) + HeaderBytes + ArenaBytes;
  arena->End = reinterpret_cast<char*>(chunk) + ChunkBytes;
  return arena;
}

// A block that does not fit the rest of the chunk starts a new one; one larger than
// a chunk's room gets a chunk of its own, and the carving goes on where it was.
void* TArena::AllocateInNewChunk(std::size_t bytes) {
  if (bytes > ChunkBytes - HeaderBytes) {
    if (bytes > static_cast<std::size_t>(-1) - HeaderBytes - ChunkBytes) throw std::bad_alloc();
    TArenaChunk* const chunk = NewChunk(bytes + HeaderBytes);
    chunk->Owner = this;
    chunk->Next = Chunks;
    Chunks = chunk;
    return reinterpret_cast<char*>(chunk) + HeaderBytes;
  }
  TArenaChunk* const chunk = TakeChunk(this);
  chunk->Next = Chunks;
  Chunks = chunk;
  char* const block = reinterpret_cast<char*>(chunk) + HeaderBytes;
  Next = block + bytes;
  End = reinterpret_cast<char*>(chunk) + ChunkBytes;
  return block;
}

void* TArena::AllocateSlots(std::size_t bytes) {
  const int size = SpareSizeOf(bytes);
  if (size < 0 || !Spare[size]) return Allocate(bytes);
  TSpareSlots* const block = Spare[size];
  Spare[size] = block->Next;
  return block;
}

// Slots in a chunk of their own go back to the heap at once.
void TArena::RetireSlots(void* slots, std::size_t bytes) noexcept {
  auto* const chunk = reinterpret_cast<TArenaChunk*>(static_cast<char*>(slots) - HeaderBytes);
  if (bytes > ChunkBytes - HeaderBytes) {
    for (TArenaChunk** link = &Chunks; *link; link = &(*link)->Next) {
      if (*link == chunk) {
        *link = chunk->Next;
        return DeleteChunk(chunk);
      }
    }
  }
  const int size = SpareSizeOf(bytes);
  if (size >= 0) Spare[size] = new (slots) TSpareSlots{Spare[size]};
}

// The arena lives in its last chunk, which goes back last. Chunks of ChunkBytes join
// the free list in one step, the larger ones go back to the heap.
void TArena::GiveBack() noexcept {
  TArenaChunk* kept = nullptr;
  TArenaChunk* keptLast = nullptr;
  std::size_t count = 0;
  for (TArenaChunk* chunk = Chunks; chunk;) {
    TArenaChunk* const next = chunk->Next;
    if (chunk->Bytes == ChunkBytes) {
      chunk->Next = kept;
      kept = chunk;
      if (!keptLast) keptLast = chunk;
      ++count;
    } else {
      DeleteChunk(chunk);
    }
    chunk = next;
  }
  this->~TArena();
  TChunkStore& store = Store();
  const std::lock_guard<std::mutex> hold(store.Lock);
  keptLast->Next = store.Free;
  store.Free = kept;
  store.Used -= count;
}

void TArena::FreeSpareChunks() noexcept {
  TChunkStore& store = Store();
  const std::lock_guard<std::mutex> hold(store.Lock);
  while (TArenaChunk* chunk = store.Free) {
    store.Free = chunk->Next;
    DeleteChunk(chunk);
  }
}

std::size_t TArena::ChunksInUse() noexcept {
  TChunkStore& store = Store();
  const std::lock_guard<std::mutex> hold(store.Lock);
  return store.Used;
}

TArena* TArena::Filling() noexcept { return FillingArenaHere(); }
bool TArena::EveryRead() noexcept { return ArenaCallsHere() != 0; }

TArenaCall::TArenaCall() noexcept { AddArenaCallsHere(1); }
TArenaCall::~TArenaCall() { AddArenaCallsHere(-1); }
void TArena::SetFilling(TArena* arena) noexcept { SetFillingArenaHere(arena); }

void TArenaRead::Open() {
  Made = TArena::Make();
  Outer = TArena::Filling();
  TArena::SetFilling(Made);
}

void TArenaRead::End(const TJsonValue* root) noexcept {
  TArena* const arena = Made;
  if (!arena) return;
  Made = nullptr;
  TArena::SetFilling(Outer);
  // A run that resumed a stopped one on the same tokenizer hands out the earlier
  // run's root: its own values went into that tree, and die with it one by one.
  if (root && TArenaMap::Holds(root) && &TArena::Of(root) == arena) {
    arena->Seal(root);
  } else {
    arena->Abandon();
  }
}

}  // namespace trellis::detail
