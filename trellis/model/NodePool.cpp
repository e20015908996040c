// TNodePool: per-thread free lists of fixed-size blocks over slabs that are returned
// only when the engine is unloaded.
//
// Ownership: slabs belong to the engine and are listed in the global registry until
// the teardown frees them. A free block belongs to exactly one list: a live thread's
// own list (no lock), or one batch on the global stack (under the mutex). A free
// block's first word links it to the next.
#include "trellis/model/detail/NodePool.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/ThreadExit.h"
#include "trellis/model/detail/MadeOnce.h"

namespace trellis::detail {

namespace {

constexpr int SizeClasses = TNodePool::SizeClasses;
constexpr std::size_t SlabHeaderBytes = 64;
constexpr std::size_t FirstSlabBytes = std::size_t{4} << 10;      // a thread's first slab of a size
constexpr std::size_t LargestSlabBytes = std::size_t{8} << 10;    // later slabs double up to this

using TFreeBlock = TNodePool::TFreeBlock;
using TLocalPool = TNodePool::TThreadLists;
static_assert(sizeof(TFreeBlock) <= TNodePool::SmallestBlock);

// The header of a slab, in its first SlabHeaderBytes. FreeBlocks is used only by
// the teardown's count.
struct TSlab {
  TSlab* Next;
  std::size_t Bytes;
  int SizeClass;
  std::size_t FreeBlocks;
};
static_assert(sizeof(TSlab) <= SlabHeaderBytes);

constexpr std::size_t BlockBytes(int sizeClass) noexcept { return TNodePool::ClassBytes(sizeClass); }

TFreeBlock* MakeFree(void* memory, TFreeBlock* next) noexcept {
  auto* block = static_cast<TFreeBlock*>(memory);
  block->Next = next;
  block->Ahead = nullptr;
  return block;
}

// A chain of free blocks, as kept on a thread's list or in one batch.
struct TChain {
  TFreeBlock* Head = nullptr;
  std::size_t Count = 0;
};

// A thread whose exit is watched, listed so that a teardown under which no thread
// runs the engine again (a library unloaded while threads live) counts its free
// blocks too.
struct TWatchedThread {
  TLocalPool* Lists;
  TWatchedThread* Next;
};

// Shared by all threads: the slab registry and, per size, a stack of batches of free
// blocks. Made on first use and never destroyed, so that values released during
// static destruction still find it.
struct TGlobalPool {
  std::mutex Lock;
  TSlab* Slabs = nullptr;
  TFreeBlock* Batches[SizeClasses] = {};
  TWatchedThread* Watched = nullptr;

  void PushBatch(int sizeClass, const TChain& chain) noexcept {  // under Lock
    TFreeBlock* head = chain.Head;
    head->Ahead = Batches[sizeClass];
    head->Count = chain.Count;
    Batches[sizeClass] = head;
  }

  TChain PopBatch(int sizeClass) noexcept {  // under Lock; empty when there is none
    TFreeBlock* head = Batches[sizeClass];
    if (!head) return {};
    Batches[sizeClass] = head->Ahead;
    const TChain chain{head, head->Count};
    return chain;
  }
};

constinit TMadeOnce<TGlobalPool> GlobalPool;

TGlobalPool& Global() { return GlobalPool.Get(); }

// A new slab of `sizeClass` blocks, registered; its usable bytes lie in [first, end).
char* NewSlab(std::size_t bytes, int sizeClass, char*& end) {
  void* memory = std::malloc(bytes);
  if (!memory) throw std::bad_alloc();
  auto* slab = static_cast<TSlab*>(memory);
  slab->Bytes = bytes;
  slab->SizeClass = sizeClass;
  {
    TGlobalPool& global = Global();
    const std::lock_guard<std::mutex> hold(global.Lock);
    slab->Next = global.Slabs;
    global.Slabs = slab;
  }
  char* first = static_cast<char*>(memory) + SlabHeaderBytes;
  end = static_cast<char*>(memory) + bytes;
  return first;
}

// Carves [carve, end) into a chain of free blocks.
TChain CarveChain(char* carve, char* end, int sizeClass) noexcept {
  TChain chain;
  const std::size_t bytes = BlockBytes(sizeClass);
  for (; carve && carve + bytes <= end; carve += bytes) {
    chain.Head = MakeFree(carve, chain.Head);
    ++chain.Count;
  }
  return chain;
}

#if TRELLIS_THREAD_STATE_IN_SLOT
// The lists of a thread whose own are gone (handed back as it ended) or could not be
// made: every block goes through the global list. Nothing writes to them.
constinit TLocalPool ExitedLists = [] {
  TLocalPool lists{};
  lists.ExitHooked = true;
  lists.Exited = true;
  return lists;
}();

constinit TThreadWord ListsSlot;

// The calling thread's lists, in a block of their own that its slot points to.
TLocalPool& LocalLists() noexcept {
  if (const std::uintptr_t lists = ListsSlot.Get()) return *reinterpret_cast<TLocalPool*>(lists);
  auto* const made = static_cast<TLocalPool*>(std::calloc(1, sizeof(TLocalPool)));
  if (made && ListsSlot.Set(reinterpret_cast<std::uintptr_t>(made))) return *made;
  std::free(made);
  return ExitedLists;
}

// Frees lists that no thread uses again; the thread of `lists`, if it is the calling
// one, works on the global list from now on.
void DropLists(TLocalPool& lists, bool calling) noexcept {
  if (&lists == &ExitedLists) return;
  if (calling) ListsSlot.Set(reinterpret_cast<std::uintptr_t>(&ExitedLists));
  std::free(&lists);
}
#else
thread_local TLocalPool Local;

TLocalPool& LocalLists() noexcept { return Local; }
void DropLists(TLocalPool&, bool) noexcept {}
#endif

TChain TakeLocalChain(TLocalPool& local, int sizeClass) noexcept {
  const TChain chain{local.Free[sizeClass], local.FreeCount[sizeClass]};
  local.Free[sizeClass] = nullptr;
  local.FreeCount[sizeClass] = 0;
  return chain;
}

// A thread that frees more than it allocates (one that drops trees another thread
// built) passes its free blocks on in batches, so that memory stays bounded by what
// is alive rather than by what went through.
[[gnu::noinline]] void HandOnLocalChain(TLocalPool& local, int sizeClass) noexcept {
  const TChain chain = TakeLocalChain(local, sizeClass);
  TGlobalPool& global = Global();
  const std::lock_guard<std::mutex> hold(global.Lock);
  global.PushBatch(sizeClass, chain);
}

// Hands this thread's free blocks, and the uncarved rest of its slabs, to the global
// list; afterwards the thread works on the global list directly.
void HandBackLocal() noexcept {
  TLocalPool& local = LocalLists();
  TChain handed[2 * SizeClasses];
  for (int sizeClass = 0; sizeClass < SizeClasses; ++sizeClass) {
    handed[2 * sizeClass] = TakeLocalChain(local, sizeClass);
    handed[2 * sizeClass + 1] = CarveChain(local.CarveNext[sizeClass], local.CarveEnd[sizeClass], sizeClass);
    local.CarveNext[sizeClass] = nullptr;
    local.CarveEnd[sizeClass] = nullptr;
  }
  {
    TGlobalPool& global = Global();
    const std::lock_guard<std::mutex> hold(global.Lock);
    for (int index = 0; index < 2 * SizeClasses; ++index) {
      if (handed[index].Head) global.PushBatch(index / 2, handed[index]);
    }
    for (TWatchedThread** link = &global.Watched; *link; link = &(*link)->Next) {
      if ((*link)->Lists != &local) continue;
      TWatchedThread* const watched = *link;
      *link = watched->Next;
      std::free(watched);
      break;
    }
  }
  local.Exited = true;
  local.Open = false;
  DropLists(local, true);
}

// The thread's blocks go to the global list when it ends (see ThreadExit.h for the
// threads that are not watched, whose blocks stay on their own lists).
void HookThreadExit(TLocalPool& local) {
  auto* const watched = static_cast<TWatchedThread*>(std::malloc(sizeof(TWatchedThread)));
  if (!watched) throw std::bad_alloc();
  try {
    CallAtThreadExit(&HandBackLocal);
  } catch (...) {
    std::free(watched);
    throw;
  }
  {
    TGlobalPool& global = Global();
    const std::lock_guard<std::mutex> hold(global.Lock);
    *watched = TWatchedThread{&local, global.Watched};
    global.Watched = watched;
  }
  local.ExitHooked = true;
  local.Open = !local.Exited;
}

// The teardown's view of the registry: every slab, in address order, so that the
// slab of a free block is found by a binary search.
class TSlabCensus {
 public:
  // Empty (and the teardown skipped) when there is no room for the list.
  explicit TSlabCensus(TSlab* registry) noexcept {
    for (TSlab* slab = registry; slab; slab = slab->Next) ++Count;
    Slabs = static_cast<TSlab**>(std::malloc(Count * sizeof(TSlab*)));
    if (!Slabs) Count = 0;
    std::size_t index = 0;
    for (TSlab* slab = registry; slab && index < Count; slab = slab->Next) {
      slab->FreeBlocks = 0;
      Slabs[index++] = slab;
    }
    std::sort(Slabs, Slabs + Count, [](const TSlab* a, const TSlab* b) { return Address(a) < Address(b); });
  }
  ~TSlabCensus() { std::free(Slabs); }
  TSlabCensus(const TSlabCensus&) = delete;
  TSlabCensus& operator=(const TSlabCensus&) = delete;

  bool Empty() const noexcept { return Count == 0; }

  // The slab that holds the block at `block`.
  TSlab* SlabOf(const void* block) const noexcept {
    const std::uintptr_t address = Address(block);
    TSlab* const* after = std::upper_bound(Slabs, Slabs + Count, address,
                                           [](std::uintptr_t at, const TSlab* slab) { return at < Address(slab); });
    return *(after - 1);
  }

  // Counts the `count` blocks of `chain` as free.
  void CountChain(const TFreeBlock* chain, std::size_t count) const noexcept {
    for (; chain && count > 0; chain = chain->Next, --count) ++SlabOf(chain)->FreeBlocks;
  }
  // Counts the uncarved blocks of [carve, end) as free.
  void CountUncarved(const char* carve, const char* end, int sizeClass) const noexcept {
    if (carve && carve < end)
      SlabOf(carve)->FreeBlocks += static_cast<std::size_t>(end - carve) / BlockBytes(sizeClass);
  }

  static bool AllFree(const TSlab* slab) noexcept {
    return slab->FreeBlocks == (slab->Bytes - SlabHeaderBytes) / BlockBytes(slab->SizeClass);
  }

  // The blocks of `chain` whose slabs stay, in their order.
  TChain Survivors(TFreeBlock* chain, std::size_t count) const noexcept {
    TChain kept;
    TFreeBlock* tail = nullptr;
    while (chain && count > 0) {
      TFreeBlock* next = chain->Next;
      if (!AllFree(SlabOf(chain))) {
        chain->Next = nullptr;
        if (tail) {
          tail->Next = chain;
        } else {
          kept.Head = chain;
        }
        tail = chain;
        ++kept.Count;
      }
      chain = next;
      --count;
    }
    return kept;
  }

  // Frees every slab whose blocks are all free; the others form the new registry.
  TSlab* FreeAllFree() const noexcept {
    TSlab* kept = nullptr;
    for (std::size_t index = Count; index > 0; --index) {
      TSlab* slab = Slabs[index - 1];
      if (AllFree(slab)) {
        std::free(slab);
      } else {
        slab->Next = kept;
        kept = slab;
      }
    }
    return kept;
  }

 private:
  static std::uintptr_t Address(const void* memory) noexcept { return reinterpret_cast<std::uintptr_t>(memory); }

  TSlab** Slabs = nullptr;
  std::size_t Count = 0;
};

// When the engine is unloaded (or the process ends), every slab whose blocks are all
// free is freed, whichever threads used it, so that unloading a plug-in returns its
// memory. A block counts as free on the global stack (where an ended thread's blocks
// and uncarved rests went), on the unloading thread's own list, or uncarved in that
// thread's current slabs; and, when a library is unloaded while threads that used it
// still run (Windows frees it under them), on those threads' lists too, as they never
// run the engine again. Otherwise a slab with a block in use, or on the list of a
// thread still running (or of a loading thread that ended before the unloading),
// stays, and so do its free blocks: nothing that may still be reached is freed.
struct TPoolTeardown {
  TPoolTeardown() noexcept = default;
  TPoolTeardown(const TPoolTeardown&) = delete;
  TPoolTeardown& operator=(const TPoolTeardown&) = delete;
  ~TPoolTeardown() {
    // A library unloaded for good is run by no thread again, this one included:
    // every watched thread's lists count as free (a thread that used the pool is
    // watched), and this thread's own are not looked at, which would make them anew
    // for a thread that never had them. Otherwise only this thread's lists count.
    const bool unloading = ModuleUnloading();
    TLocalPool* const local = unloading ? nullptr : &LocalLists();
    TGlobalPool& global = Global();
    const std::lock_guard<std::mutex> hold(global.Lock);
    const TSlabCensus census(global.Slabs);
    const auto countLists = [&](const TLocalPool& lists, int sizeClass) {
      census.CountChain(lists.Free[sizeClass], lists.FreeCount[sizeClass]);
      census.CountUncarved(lists.CarveNext[sizeClass], lists.CarveEnd[sizeClass], sizeClass);
    };
    for (int sizeClass = 0; sizeClass < SizeClasses && !census.Empty(); ++sizeClass) {
      for (TFreeBlock* batch = global.Batches[sizeClass]; batch; batch = batch->Ahead)
        census.CountChain(batch, batch->Count);
      for (TWatchedThread* thread = unloading ? global.Watched : nullptr; thread; thread = thread->Next)
        countLists(*thread->Lists, sizeClass);
      if (local) countLists(*local, sizeClass);
    }
    // The registry goes with the engine, and so do the lists of threads that never
    // run it again; a watched thread that ends later finds itself in no list.
    for (TWatchedThread* thread = global.Watched; thread;) {
      TWatchedThread* const next = thread->Next;
      if (unloading) DropLists(*thread->Lists, false);
      std::free(thread);
      thread = next;
    }
    global.Watched = nullptr;
    if (census.Empty()) return;
    TFreeBlock* batches[SizeClasses];
    for (int sizeClass = 0; sizeClass < SizeClasses; ++sizeClass) batches[sizeClass] = global.Batches[sizeClass];
    for (int sizeClass = 0; sizeClass < SizeClasses; ++sizeClass) {
      global.Batches[sizeClass] = nullptr;
      for (TFreeBlock* batch = batches[sizeClass]; batch;) {
        TFreeBlock* nextBatch = batch->Ahead;
        const TChain kept = census.Survivors(batch, batch->Count);
        if (kept.Head) global.PushBatch(sizeClass, kept);
        batch = nextBatch;
      }
      if (!local) continue;
      const TChain kept = census.Survivors(local->Free[sizeClass], local->FreeCount[sizeClass]);
      local->Free[sizeClass] = kept.Head;
      local->FreeCount[sizeClass] = kept.Count;
      std::fill(std::begin(local->Recent[sizeClass]), std::end(local->Recent[sizeClass]), nullptr);
      if (local->CarveNext[sizeClass] && census.AllFree(census.SlabOf(local->CarveNext[sizeClass]))) {
        local->CarveNext[sizeClass] = nullptr;
        local->CarveEnd[sizeClass] = nullptr;
      }
    }
    global.Slabs = census.FreeAllFree();
  }
};

TPoolTeardown Teardown;

// After the thread's exit hook ran: one block at a time from the global batches,
// refilled a whole slab at a time.
void* AllocateAfterExit(int sizeClass) {
  TGlobalPool& global = Global();
  TChain chain;
  {
    const std::lock_guard<std::mutex> hold(global.Lock);
    chain = global.PopBatch(sizeClass);
  }
  if (!chain.Head) {
    char* end = nullptr;
    char* first = NewSlab(FirstSlabBytes, sizeClass, end);
    chain = CarveChain(first, end, sizeClass);
  }
  TFreeBlock* block = chain.Head;
  if (chain.Count > 1) {
    const std::lock_guard<std::mutex> hold(global.Lock);
    global.PushBatch(sizeClass, TChain{block->Next, chain.Count - 1});
  }
  return block;
}

// Out of line, so that the fast path of Allocate saves no registers. The rest of the
// current slab is carved first, without the lock: it is memory the pool holds
// already, and a tree that grows the pool would otherwise take the lock for every
// new block. Only a thread whose slab is used up looks for a batch, then makes a slab.
[[gnu::noinline]] void* AllocateSlow(TLocalPool& local, int sizeClass) {
  const std::size_t bytes = BlockBytes(sizeClass);
  char* const carve = local.CarveNext[sizeClass];
  if (carve && carve + bytes <= local.CarveEnd[sizeClass]) {
    local.CarveNext[sizeClass] = carve + bytes;
    return carve;
  }
  if (!local.ExitHooked) HookThreadExit(local);
  if (local.Exited) return AllocateAfterExit(sizeClass);
  TChain chain;
  {
    TGlobalPool& global = Global();
    const std::lock_guard<std::mutex> hold(global.Lock);
    chain = global.PopBatch(sizeClass);
  }
  if (chain.Head) {
    TFreeBlock* block = chain.Head;
    local.Free[sizeClass] = block->Next;
    local.FreeCount[sizeClass] = chain.Count - 1;
    return block;
  }
  std::size_t slabBytes = local.NextSlabBytes[sizeClass];
  if (slabBytes == 0) slabBytes = FirstSlabBytes;
  char* const block = NewSlab(slabBytes, sizeClass, local.CarveEnd[sizeClass]);
  local.NextSlabBytes[sizeClass] = slabBytes < LargestSlabBytes ? slabBytes * 2 : LargestSlabBytes;
  local.CarveNext[sizeClass] = block + bytes;
  return block;
}

// Puts a block on the thread's open lists, handing them on when they have grown too long.
inline void PushLocal(TLocalPool& local, void* block, int sizeClass) noexcept {
  TNodePool::PushFree(local, block, sizeClass);
  if (local.FreeCount[sizeClass] > TNodePool::LocalFreeBlocks(sizeClass)) HandOnLocalChain(local, sizeClass);
}

[[gnu::noinline]] void ReleaseSlow(TLocalPool& local, void* block, int sizeClass) noexcept {
  if (!local.Exited) {
    if (!local.ExitHooked) {
      try {
        HookThreadExit(local);
      } catch (...) {
        // Without an exit hook the block still serves this thread; it is only not
        // handed on when the thread ends.
      }
    }
    if (!local.Exited) {
      PushLocal(local, block, sizeClass);
      return;
    }
  }
  TFreeBlock* single = MakeFree(block, nullptr);
  TGlobalPool& global = Global();
  const std::lock_guard<std::mutex> hold(global.Lock);
  global.PushBatch(sizeClass, TChain{single, 1});
}

}  // namespace

TNodePool::TThreadLists& TNodePool::Here() noexcept { return LocalLists(); }

void* TNodePool::AllocateOfClass(int sizeClass) { return AllocateInClass(LocalLists(), sizeClass); }

void* TNodePool::AllocateOfClass(TThreadLists& local, int sizeClass) {
  if constexpr (!Pools) return ::operator new(BlockBytes(sizeClass));
  return AllocateSlow(local, sizeClass);
}

void TNodePool::ReleaseOfClass(void* block, int sizeClass) noexcept { ReleaseInClass(LocalLists(), block, sizeClass); }

void TNodePool::ReleaseOfClass(TThreadLists& local, void* block, int sizeClass) noexcept {
  if (!block) return;
  if constexpr (!Pools) return ::operator delete(block);
  if (!local.Open) return ReleaseSlow(local, block, sizeClass);
  PushLocal(local, block, sizeClass);
}

}  // namespace trellis::detail
