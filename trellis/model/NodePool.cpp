// TNodePool: per-thread free lists of fixed-size blocks over never-returned slabs.
//
// Ownership: slabs belong to the process and are listed in the global registry for
// its whole life. A free block belongs to exactly one list: a live thread's own list
// (no lock), or one batch on the global stack (under the mutex). A free block's
// first word links it to the next.
#include "trellis/model/detail/NodePool.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>


namespace trellis {

namespace {

constexpr int SizeClasses = 4;  // 32, 64, 128, 256 bytes
constexpr std::size_t SlabHeaderBytes = 64;
constexpr std::size_t FirstSlabBytes = std::size_t{16} << 10;    // a thread's first slab of a size
constexpr std::size_t LargestSlabBytes = std::size_t{32} << 10;   // later slabs double up to this
constexpr std::size_t LocalFreeBytes = std::size_t{256} << 10;    // free memory a thread keeps per size

static_assert(TNodePool::BlockSizeFor(TNodePool::LargestBlock) ==
              std::size_t{TNodePool::SmallestBlock} << (SizeClasses - 1));

// A free block. Next links the list; Ahead is a hint, the block that will be taken
// about AheadDistance takes later, fetched early to hide the miss of reaching it. In
// the first block of a batch on the global list, Ahead holds the next batch and the
// block also records the batch's tail and length.
struct TFreeBlock {
  TFreeBlock* Next;
  TFreeBlock* Ahead;
  TFreeBlock* Tail;
  std::size_t Count;
};
constexpr unsigned AheadDistance = 8;
static_assert(sizeof(TFreeBlock) <= TNodePool::SmallestBlock);

struct TSlab {
  TSlab* Next;
};

constexpr std::size_t BlockBytes(int sizeClass) noexcept { return TNodePool::SmallestBlock << sizeClass; }
// A shift rather than a division: it runs on every release.
constexpr std::size_t LocalFreeLimit(int sizeClass) noexcept {
  return (LocalFreeBytes / TNodePool::SmallestBlock) >> sizeClass;
}
static_assert(LocalFreeLimit(SizeClasses - 1) == LocalFreeBytes / BlockBytes(SizeClasses - 1));

TFreeBlock* MakeFree(void* memory, TFreeBlock* next) noexcept {
  auto* block = static_cast<TFreeBlock*>(memory);
  block->Next = next;
  block->Ahead = nullptr;
  return block;
}

// A chain of free blocks, as kept on a thread's list or in one batch.
struct TChain {
  TFreeBlock* Head = nullptr;
  TFreeBlock* Tail = nullptr;
  std::size_t Count = 0;
};

// Shared by all threads: the slab registry and, per size, a stack of batches of free
// blocks. Made on first use and never destroyed, so that values released during
// static destruction still find it.
struct TGlobalPool {
  std::mutex Lock;
  TSlab* Slabs = nullptr;
  TFreeBlock* Batches[SizeClasses] = {};

  void PushBatch(int sizeClass, const TChain& chain) noexcept {  // under Lock
    TFreeBlock* head = chain.Head;
    head->Ahead = Batches[sizeClass];
    head->Tail = chain.Tail;
    head->Count = chain.Count;
    Batches[sizeClass] = head;
  }

  TChain PopBatch(int sizeClass) noexcept {  // under Lock; empty when there is none
    TFreeBlock* head = Batches[sizeClass];
    if (!head) return {};
    Batches[sizeClass] = head->Ahead;
    const TChain chain{head, head->Tail, head->Count};
    return chain;
  }
};

union TGlobalHolder {
  TGlobalPool Pool;
  TGlobalHolder() : Pool() {}
  ~TGlobalHolder() {}
};

TGlobalPool& Global() {
  static TGlobalHolder holder;
  return holder.Pool;
}

// Set once a thread other than the loading one has used the pool.
std::atomic<bool> OtherThreadsUsed{false};

// A new slab, registered; its usable bytes lie in [first, end).
char* NewSlab(std::size_t bytes, char*& end) {
  void* memory = std::malloc(bytes);
  if (!memory) throw std::bad_alloc();
  auto* slab = static_cast<TSlab*>(memory);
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
    if (!chain.Tail) chain.Tail = chain.Head;
    ++chain.Count;
  }
  return chain;
}

// Plain data, so that it needs no construction and stays usable until the thread is
// gone, whatever order the thread's other objects are destroyed in.
struct TLocalPool {
  TFreeBlock* Free[SizeClasses];
  TFreeBlock* Tail[SizeClasses];  // the last block of Free while Free is not empty
  std::size_t FreeCount[SizeClasses];
  char* CarveNext[SizeClasses];
  char* CarveEnd[SizeClasses];
  std::size_t NextSlabBytes[SizeClasses];
  TFreeBlock* Recent[SizeClasses][AheadDistance];  // the last blocks pushed, for Ahead
  unsigned RecentIndex[SizeClasses];
  std::ptrdiff_t Live;  // blocks this thread took minus blocks it gave back
  bool ExitHooked;
  bool Exited;
};

thread_local TLocalPool Local;

TChain TakeLocalChain(TLocalPool& local, int sizeClass) noexcept {
  const TChain chain{local.Free[sizeClass], local.Tail[sizeClass], local.FreeCount[sizeClass]};
  local.Free[sizeClass] = nullptr;
  local.Tail[sizeClass] = nullptr;
  local.FreeCount[sizeClass] = 0;
  return chain;
}

// A thread that frees more than it allocates (one that drops trees another thread
// built) passes its free blocks on in batches, so that memory stays bounded by what
// is alive rather than by what went through.
[[gnu::noinline]] void HandOnLocalChain(int sizeClass) noexcept {
  const TChain chain = TakeLocalChain(Local, sizeClass);
  TGlobalPool& global = Global();
  const std::lock_guard<std::mutex> hold(global.Lock);
  global.PushBatch(sizeClass, chain);
}

// Hands this thread's free blocks, and the uncarved rest of its slabs, to the global
// list; afterwards the thread works on the global list directly.
void HandBackLocal() noexcept {
  TLocalPool& local = Local;
  TChain handed[2 * SizeClasses];
  for (int sizeClass = 0; sizeClass < SizeClasses; ++sizeClass) {
    handed[2 * sizeClass] = TakeLocalChain(local, sizeClass);
    handed[2 * sizeClass + 1] = CarveChain(local.CarveNext[sizeClass], local.CarveEnd[sizeClass], sizeClass);
    local.CarveNext[sizeClass] = nullptr;
    local.CarveEnd[sizeClass] = nullptr;
  }
  TGlobalPool& global = Global();
  const std::lock_guard<std::mutex> hold(global.Lock);
  for (int index = 0; index < 2 * SizeClasses; ++index) {
    if (handed[index].Head) global.PushBatch(index / 2, handed[index]);
  }
  local.Exited = true;
}

struct TExitHook {
  TExitHook() noexcept = default;
  TExitHook(const TExitHook&) = delete;
  TExitHook& operator=(const TExitHook&) = delete;
  ~TExitHook() { HandBackLocal(); }
};

// The thread that loaded the engine (the main thread of a program, the loading
// thread of a plug-in host) registers no exit hook: its exit is the end of the
// process anyway, and a pending per-thread destructor would keep a loaded module
// from ever being unloaded. Its blocks stay on its own list.
const std::thread::id LoadingThread = std::this_thread::get_id();

void HookThreadExit() {
  if (std::this_thread::get_id() != LoadingThread) {
    OtherThreadsUsed.store(true, std::memory_order_relaxed);
    thread_local TExitHook hook;
    static_cast<void>(&hook);
  }
  Local.ExitHooked = true;
}

// When the engine is unloaded (or the process ends) and only the loading thread
// ever used the pool, with every block given back, the slabs are freed, so that
// unloading a plug-in returns its memory. In any other case they stay: a block may
// still be in use.
struct TPoolTeardown {
  TPoolTeardown() noexcept = default;
  TPoolTeardown(const TPoolTeardown&) = delete;
  TPoolTeardown& operator=(const TPoolTeardown&) = delete;
  ~TPoolTeardown() {
    TLocalPool& local = Local;
    if (OtherThreadsUsed.load(std::memory_order_relaxed) || local.Live != 0) return;
    if (std::this_thread::get_id() != LoadingThread) return;
    TGlobalPool& global = Global();
    const std::lock_guard<std::mutex> hold(global.Lock);
    for (TSlab* slab = global.Slabs; slab;) {
      TSlab* next = slab->Next;
      std::free(slab);
      slab = next;
    }
    global.Slabs = nullptr;
    for (int sizeClass = 0; sizeClass < SizeClasses; ++sizeClass) {
      global.Batches[sizeClass] = nullptr;
      TakeLocalChain(local, sizeClass);
      local.CarveNext[sizeClass] = nullptr;
      local.CarveEnd[sizeClass] = nullptr;
      local.NextSlabBytes[sizeClass] = 0;
    }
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
    char* first = NewSlab(FirstSlabBytes, end);
    chain = CarveChain(first, end, sizeClass);
  }
  TFreeBlock* block = chain.Head;
  if (chain.Count > 1) {
    const std::lock_guard<std::mutex> hold(global.Lock);
    global.PushBatch(sizeClass, TChain{block->Next, chain.Tail, chain.Count - 1});
  }
  return block;
}

void* TakeSlow(int sizeClass) {
  TLocalPool& local = Local;
  if (!local.ExitHooked) HookThreadExit();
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
    local.Tail[sizeClass] = block->Next ? chain.Tail : nullptr;
    local.FreeCount[sizeClass] = chain.Count - 1;
    return block;
  }
  const std::size_t bytes = BlockBytes(sizeClass);
  if (!local.CarveNext[sizeClass] || local.CarveNext[sizeClass] + bytes > local.CarveEnd[sizeClass]) {
    std::size_t slabBytes = local.NextSlabBytes[sizeClass];
    if (slabBytes == 0) slabBytes = FirstSlabBytes;
    local.CarveNext[sizeClass] = NewSlab(slabBytes, local.CarveEnd[sizeClass]);
    local.NextSlabBytes[sizeClass] = slabBytes < LargestSlabBytes ? slabBytes * 2 : LargestSlabBytes;
  }
  char* block = local.CarveNext[sizeClass];
  local.CarveNext[sizeClass] = block + bytes;
  return block;
}

inline void PushLocal(TLocalPool& local, void* memory, int sizeClass) noexcept {
  TFreeBlock* head = local.Free[sizeClass];
  auto* block = static_cast<TFreeBlock*>(memory);
  block->Next = head;
  TFreeBlock*& recent = local.Recent[sizeClass][local.RecentIndex[sizeClass]++ % AheadDistance];
  block->Ahead = recent;  // pushed AheadDistance pushes ago, so taken that many takes later
  recent = block;
  if (!head) local.Tail[sizeClass] = block;
  local.Free[sizeClass] = block;
  if (++local.FreeCount[sizeClass] > LocalFreeLimit(sizeClass)) HandOnLocalChain(sizeClass);
}

[[gnu::noinline]] void ReleaseSlow(void* block, int sizeClass) noexcept {
  TLocalPool& local = Local;
  if (!local.Exited) {
    if (!local.ExitHooked) {
      try {
        HookThreadExit();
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
  global.PushBatch(sizeClass, TChain{single, single, 1});
}

// Out of line, so that the fast path of Allocate saves no registers.
[[gnu::noinline]] void* AllocateSlow(int sizeClass) {
  void* block = TakeSlow(sizeClass);
  ++Local.Live;
  return block;
}

}  // namespace

void* TNodePool::AllocateOfClass(int sizeClass) {
  if constexpr (!Pools) return ::operator new(BlockBytes(sizeClass));
  TLocalPool& local = Local;
  TFreeBlock* block = local.Free[sizeClass];
  if (!block) return AllocateSlow(sizeClass);
  local.Free[sizeClass] = block->Next;
  --local.FreeCount[sizeClass];
  ++local.Live;
  // Freed blocks lie scattered, and each is reached only through the one before;
  // fetching a later one now takes that miss off a following call. A prefetch
  // never faults, so an absent hint needs no test.
  Prefetch(block->Ahead);
  return block;
}

void TNodePool::ReleaseOfClass(void* block, int sizeClass) noexcept {
  if (!block) return;
  if constexpr (!Pools) return ::operator delete(block);
  TLocalPool& local = Local;
  --local.Live;
  if (!local.ExitHooked || local.Exited) return ReleaseSlow(block, sizeClass);
  PushLocal(local, block, sizeClass);
}

}  // namespace trellis
