// TResultSlot, one of the plug-in's thirteen result texts: 8-bit, length-counted and
// zero-terminated, owned by the library. A write replaces the text as a whole; the
// text it replaces is kept until the next write, so that a pointer a getter handed
// out stays valid through the next JsonIn call (a host reading on another thread
// may still be reading it). An empty slot hands out the one shared empty text.
// Writers are serialised by their caller (plugin/Json.cpp holds its call lock through
// a call's writes); reads take no lock: a write publishes the text it has finished
// through one atomic pointer, so a read on any thread gets the text before a write or
// the text after it, whole, never one in progress.
#pragma once

#include <array>
#include <atomic>
#include <string>
#include <utility>

namespace trellis::plugin {

class TResultSlot {
 public:
  // The one zero byte that every empty slot points to.
  static constexpr char EmptyText[1] = {};

  // Takes `text` over in place of the text before the current one, which becomes
  // the current one. The slot keeps its two texts in two strings of its own, which
  // never move, and takes the buffer of `text` over: a write allocates nothing and
  // cannot fail. The string it fills is the one no read can be handed any more.
  void Write(std::string text) noexcept {
    std::string& next = Texts[1 - Current];
    next = std::move(text);
    Current = 1 - Current;
    Published.store(next.empty() ? EmptyText : next.c_str(), std::memory_order_release);
  }

  // A pointer into the slot, valid until the second write after this read or the
  // library's unloading. Never null; a text holding a zero byte reads, through the
  // pointer, up to it.
  const char* Read() const noexcept { return Published.load(std::memory_order_acquire); }

 private:
  std::array<std::string, 2> Texts;  // the current text and the one before it, still readable
  int Current = 0;                   // the writer's: which of Texts is current
  std::atomic<const char*> Published{EmptyText};
};

}  // namespace trellis::plugin
