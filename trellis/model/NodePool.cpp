// TNodePool: per-thread free lists of fixed-size blocks over never-returned slabs.
//
// Ownership: slabs belong to the process and are listed in the global registry for
// its whole life. A free block belongs to exactly one list: a live thread's own list
// (no lock), or the global list of blocks that exited threads handed back (under the
// mutex). A free block's first word links it to the next; under AddressSanitizer
// the rest of a free block, and every uncarved byte of a slab, is poisoned so that
// a use after release is still caught.
#include "trellis/model/NodePool.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRELLIS_POOL_POISONS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(TRELLIS_POOL_POISONS)
#define TRELLIS_POOL_POISONS 1
#endif
#ifdef TRELLIS_POOL_POISONS
#include <sanitizer/asan_interface.h>
#endif

namespace trellis {

namespace {

constexpr int SizeClasses = 4;  // 32, 64, 128, 256 bytes
constexpr std::size_t SlabHeaderBytes = 64;
constexpr std::size_t FirstSlabBytes = std::size_t{16} << 10;  // a thread's first slab of a size
constexpr std::size_t LargestSlabBytes = std::size_t{256} << 10;  // later slabs double up to this

static_assert(TNodePool::BlockSizeFor(TNodePool::LargestBlock) == std::size_t{TNodePool::SmallestBlock} << (SizeClasses - 1));

struct TFreeBlock {
  TFreeBlock* Next;
};

struct TSlab {
  TSlab* Next;
};

constexpr std::size_t BlockBytes(int sizeClass) noexcept { return TNodePool::SmallestBlock << sizeClass; }

int SizeClassOf(std::size_t size) noexcept {
  if (size <= 32) return 0;
  if (size <= 64) return 1;
  if (size <= 128) return 2;
  return 3;
}

void Poison(void* memory, std::size_t bytes) noexcept {
#ifdef TRELLIS_POOL_POISONS
  ASAN_POISON_MEMORY_REGION(memory, bytes);
#else
  static_cast<void>(memory);
  static_cast<void>(bytes);
#endif
}

void Unpoison(void* memory, std::size_t bytes) noexcept {
#ifdef TRELLIS_POOL_POISONS
  ASAN_UNPOISON_MEMORY_REGION(memory, bytes);
#else
  static_cast<void>(memory);
  static_cast<void>(bytes);
#endif
}

void Prefetch(const void* memory) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(memory, 1);
#else
  static_cast<void>(memory);
#endif
}

// Turns raw memory into a free block: its link word is readable, the rest poisoned.
TFreeBlock* MakeFree(void* memory, int sizeClass, TFreeBlock* next) noexcept {
  Unpoison(memory, sizeof(TFreeBlock));
  auto* block = static_cast<TFreeBlock*>(memory);
  block->Next = next;
  Poison(static_cast<char*>(memory) + sizeof(TFreeBlock), BlockBytes(sizeClass) - sizeof(TFreeBlock));
  return block;
}

void* HandOut(TFreeBlock* block, int sizeClass) noexcept {
  Unpoison(block, BlockBytes(sizeClass));
  return block;
}

// Shared by all threads. Made on first use and never destroyed, so that values
// released during static destruction still find it.
struct TGlobalPool {
  std::mutex Lock;
  TSlab* Slabs = nullptr;
  TFreeBlock* Free[SizeClasses] = {};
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

// A new slab, registered; its usable bytes (poisoned) lie in [first, end).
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
  Poison(first, static_cast<std::size_t>(end - first));
  return first;
}

// Plain data, so that it needs no construction and stays usable until the thread is
// gone, whatever order the thread's other objects are destroyed in.
struct TLocalPool {
  TFreeBlock* Free[SizeClasses];
  char* CarveNext[SizeClasses];
  char* CarveEnd[SizeClasses];
  std::size_t NextSlabBytes[SizeClasses];
  std::ptrdiff_t Live;  // blocks this thread took minus blocks it gave back
  bool ExitHooked;
  bool Exited;
};

thread_local TLocalPool Local;

// Hands this thread's free blocks, and the uncarved rest of its slabs, to the global
// list; afterwards the thread works on the global list directly.
void HandBackLocal() noexcept {
  TLocalPool& local = Local;
  TFreeBlock* heads[SizeClasses];
  TFreeBlock* tails[SizeClasses];
  for (int sizeClass = 0; sizeClass < SizeClasses; ++sizeClass) {
    TFreeBlock* head = local.Free[sizeClass];
    const std::size_t bytes = BlockBytes(sizeClass);
    for (char* carve = local.CarveNext[sizeClass]; carve && carve + bytes <= local.CarveEnd[sizeClass]; carve += bytes) {
      head = MakeFree(carve, sizeClass, head);
    }
    TFreeBlock* tail = head;
    while (tail && tail->Next) tail = tail->Next;
    heads[sizeClass] = head;
    tails[sizeClass] = tail;
    local.Free[sizeClass] = nullptr;
    local.CarveNext[sizeClass] = nullptr;
    local.CarveEnd[sizeClass] = nullptr;
  }
  TGlobalPool& global = Global();
  const std::lock_guard<std::mutex> hold(global.Lock);
  for (int sizeClass = 0; sizeClass < SizeClasses; ++sizeClass) {
    if (!heads[sizeClass]) continue;
    tails[sizeClass]->Next = global.Free[sizeClass];
    global.Free[sizeClass] = heads[sizeClass];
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
      global.Free[sizeClass] = nullptr;
      local.Free[sizeClass] = nullptr;
      local.CarveNext[sizeClass] = nullptr;
      local.CarveEnd[sizeClass] = nullptr;
      local.NextSlabBytes[sizeClass] = 0;
    }
  }
};

TPoolTeardown Teardown;

// After the thread's exit hook ran: one block at a time from the global list,
// refilled a whole slab at a time.
void* AllocateAfterExit(int sizeClass) {
  TGlobalPool& global = Global();
  {
    const std::lock_guard<std::mutex> hold(global.Lock);
    if (TFreeBlock* block = global.Free[sizeClass]) {
      global.Free[sizeClass] = block->Next;
      return HandOut(block, sizeClass);
    }
  }
  char* end = nullptr;
  char* carve = NewSlab(FirstSlabBytes, end);
  const std::size_t bytes = BlockBytes(sizeClass);
  void* first = carve;
  TFreeBlock* head = nullptr;
  TFreeBlock* tail = nullptr;
  for (carve += bytes; carve + bytes <= end; carve += bytes) {
    head = MakeFree(carve, sizeClass, head);
    if (!tail) tail = head;
  }
  if (head) {
    const std::lock_guard<std::mutex> hold(global.Lock);
    tail->Next = global.Free[sizeClass];
    global.Free[sizeClass] = head;
  }
  Unpoison(first, bytes);
  return first;
}

void* AllocateSlow(int sizeClass) {
  TLocalPool& local = Local;
  if (!local.ExitHooked) HookThreadExit();
  if (local.Exited) return AllocateAfterExit(sizeClass);
  {
    TGlobalPool& global = Global();
    const std::lock_guard<std::mutex> hold(global.Lock);
    if (TFreeBlock* handed = global.Free[sizeClass]) {
      local.Free[sizeClass] = handed->Next;  // the whole list moves to this thread
      global.Free[sizeClass] = nullptr;
      return HandOut(handed, sizeClass);
    }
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
  Unpoison(block, bytes);
  return block;
}

void ReleaseSlow(void* block, int sizeClass) noexcept {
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
      local.Free[sizeClass] = MakeFree(block, sizeClass, local.Free[sizeClass]);
      return;
    }
  }
  TGlobalPool& global = Global();
  const std::lock_guard<std::mutex> hold(global.Lock);
  global.Free[sizeClass] = MakeFree(block, sizeClass, global.Free[sizeClass]);
}

}  // namespace

void* TNodePool::Allocate(std::size_t size) {
  const int sizeClass = SizeClassOf(size);
  TLocalPool& local = Local;
  if (TFreeBlock* block = local.Free[sizeClass]) {
    Unpoison(block, BlockBytes(sizeClass));
    TFreeBlock* next = block->Next;
    local.Free[sizeClass] = next;
    // Freed blocks lie scattered, and each link is read only when the block is
    // taken; fetching the next one now takes that miss off the following call.
    if (next) Prefetch(next);
    ++local.Live;
    return block;
  }
  void* block = AllocateSlow(sizeClass);
  ++local.Live;
  return block;
}

void TNodePool::Release(void* block, std::size_t size) noexcept {
  if (!block) return;
  const int sizeClass = SizeClassOf(size);
  TLocalPool& local = Local;
  --local.Live;
  if (!local.ExitHooked || local.Exited) return ReleaseSlow(block, sizeClass);
  local.Free[sizeClass] = MakeFree(block, sizeClass, local.Free[sizeClass]);
}

}  // namespace trellis
