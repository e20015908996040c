// Splits a fuzzer input into option bits and a UTF-16 text, tells paths with huge
// indexes and texts with a lone surrogate; shared by the targets and the
// differential driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "trellis/model/Utf8.h"

namespace trellis::fuzz {

struct TFuzzInput {
  std::uint8_t Options = 0;
  std::u16string Text;
};

// The first byte holds the option bits; its top bit says how the rest becomes UTF-16:
// set, the bytes are little-endian code units (any unit, lone surrogates included);
// clear, they are UTF-8.
inline TFuzzInput SplitInput(const std::uint8_t* data, std::size_t size) {
  TFuzzInput input;
  if (size == 0) return input;
  input.Options = data[0];
  const auto* rest = reinterpret_cast<const char*>(data + 1);
  const std::size_t restSize = size - 1;
  if (input.Options & 0x80) {
    for (std::size_t i = 0; i + 1 < restSize; i += 2)
      input.Text.push_back(static_cast<char16_t>(data[1 + i] | (data[2 + i] << 8)));
  } else {
    input.Text = Utf8ToUtf16(std::string_view(rest, restSize));
  }
  return input;
}

// A put at index n makes an array n + 1 long, as asked, and every placeholder then
// writes it out; paths with indexes of five digits or more are left out so that a
// run measures the engine, not the writing of a billion nulls.
inline bool HasHugeIndex(std::u16string_view text) {
  int digits = 0;
  for (char16_t unit : text) {
    digits = unit >= u'0' && unit <= u'9' ? digits + 1 : 0;
    if (digits > 4) return true;
  }
  return false;
}

// Whether the text holds a surrogate unit that is not half of a pair, which UTF-8
// (and so a peer reading UTF-8) cannot hold.
inline bool HasLoneSurrogate(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      ++i;
    } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
      return true;
    }
  }
  return false;
}

// A broken property: report it and stop so the fuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

}  // namespace trellis::fuzz
