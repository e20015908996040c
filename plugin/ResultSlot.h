// TResultSlot, one of the plug-in's thirteen result texts: 8-bit, length-counted and
// zero-terminated, owned by the library. A write replaces the text as a whole; the
// text it replaces is kept until the next write, so that a pointer a getter handed
// out stays valid through the next JsonIn call (a host reading on another thread
// may still be reading it). An empty slot hands out the one shared empty text.
// Callers serialise writes and reads (plugin/Json.cpp holds its call lock).
#pragma once

#include <array>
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
  // cannot fail.
  void Write(std::string text) noexcept {
    Texts[1 - Current] = std::move(text);
    Current = 1 - Current;
  }

  // A pointer into the slot, valid until the second write after this read or the
  // library's unloading. Never null; a text holding a zero byte reads, through the
  // pointer, up to it.
  const char* Read() const noexcept {
    const std::string& text = Texts[Current];
    return text.empty() ? EmptyText : text.c_str();
  }

 private:
  std::array<std::string, 2> Texts;  // the current text and the one before it, still readable
  int Current = 0;
};

}  // namespace trellis::plugin
