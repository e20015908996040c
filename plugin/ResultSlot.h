// TResultSlot, one of the plug-in's thirteen result texts: 8-bit, length-counted and
// zero-terminated, owned by the library. A write replaces the text as a whole and
// releases the previous one; an empty slot hands out the one shared empty text.
#pragma once

#include <string>
#include <utility>

namespace trellis::plugin {

class TResultSlot {
 public:
  // The one zero byte that every empty slot points to.
  static constexpr char EmptyText[1] = {};

  // Takes `text` over; the previous text is released here.
  void Write(std::string text) noexcept { std::string(std::move(text)).swap(Text); }

  // A pointer into the slot, valid until the next write or the library's unloading.
  // Never null; a text holding a zero byte reads, through the pointer, up to it.
  const char* Read() const noexcept { return Text.empty() ? EmptyText : Text.c_str(); }

 private:
  std::string Text;
};

}  // namespace trellis::plugin
