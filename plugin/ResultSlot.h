// TResultSlot, one of the plug-in's thirteen result texts: 8-bit, length-counted and
// zero-terminated, owned by the library. A write replaces the text as a whole; the
// text it replaces is kept until the next write, so that a pointer a getter handed
// out stays valid through the next JsonIn call (a host reading on another thread
// may still be reading it). An empty slot hands out the one shared empty text.
// Callers serialise writes and reads (plugin/Json.cpp holds its call lock).
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace trellis::plugin {

class TResultSlot {
 public:
  // The one zero byte that every empty slot points to.
  static constexpr char EmptyText[1] = {};

  // Takes `text` over and releases the text before the current one. Each text has
  // its own heap block, which does not move while the slot keeps it. Throws
  // std::bad_alloc, with the slot unchanged, when that block cannot be had.
  void Write(std::string text) {
    auto fresh = std::make_unique<const std::string>(std::move(text));
    Replaced = std::move(Current);
    Current = std::move(fresh);
  }

  // A pointer into the slot, valid until the second write after this read or the
  // library's unloading. Never null; a text holding a zero byte reads, through the
  // pointer, up to it.
  const char* Read() const noexcept { return Current && !Current->empty() ? Current->c_str() : EmptyText; }

 private:
  std::unique_ptr<const std::string> Current;
  std::unique_ptr<const std::string> Replaced;  // the text before Current, still readable
};

}  // namespace trellis::plugin
