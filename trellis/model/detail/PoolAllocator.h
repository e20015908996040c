// An allocator over TNodePool, and TJsonText, the text type of member names and
// string values built on it. A document has one name per member and one text per
// string value; taking their buffers from the per-thread pool instead of the general
// heap saves a heap call on each side of each short text too long to fit inside the
// string object.
//
// Memory policy: a buffer of up to PooledLimit bytes is one pool block; a larger one
// comes from operator new. The limit is 32 bytes, which holds the
// texts of 8 to 15 units (the shorter ones live inside the string object), as many
// member names are. Taking the longer texts from the pool too made parsing faster
// still, but the tree larger (measured when the pool's sizes above 32 bytes were powers
// of two). The pool frees by size, and a
// standard container gives back every buffer with the size it asked for, so nothing
// beside the buffer is kept. Buffers may be given back on any thread, as pool blocks
// may. Under AddressSanitizer the pool hands out plain heap blocks, so each text stays
// visible to the sanitizer. While a read fills a document arena on the thread, every
// buffer comes from that arena (the texts of the string values it makes, which are
// the only texts made meanwhile), whatever its size, and stays there.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <string>

#include "trellis/model/detail/Arena.h"
#include "trellis/model/detail/NodePool.h"

namespace trellis {

namespace detail {

template <class T>
class TNodePoolAllocator {
 public:
  using value_type = T;
  static_assert(alignof(T) <= 8);  // the pool's blocks are 8-byte aligned

  // The largest buffer taken from the pool, in bytes.
  static constexpr std::size_t PooledLimit = 32;

  TNodePoolAllocator() noexcept = default;
  template <class U>
  TNodePoolAllocator(const TNodePoolAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t size = count * sizeof(T);
    if (TArena* const arena = TArena::Filling()) return static_cast<T*>(arena->AllocateText(size));
    return static_cast<T*>(size <= PooledLimit ? TNodePool::Allocate(size) : ::operator new(size));
  }
  void deallocate(T* buffer, std::size_t count) noexcept {
    const std::size_t size = count * sizeof(T);
    if (TArenaMap::Holds(buffer)) return;  // the text of an arena's string stays in the arena
    if (size <= PooledLimit) {
      TNodePool::Release(buffer, size);
    } else {
      ::operator delete(buffer);
    }
  }

  friend bool operator==(const TNodePoolAllocator&, const TNodePoolAllocator&) noexcept { return true; }
};

}  // namespace detail

using TJsonText = std::basic_string<char16_t, std::char_traits<char16_t>, detail::TNodePoolAllocator<char16_t>>;

}  // namespace trellis
