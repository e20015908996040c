// TPathScanner, the one scanner for the names and positions of a path: plain paths
// (PlainPath.h), the face's At and the command-line tool's own index steps all take
// their steps through it, over UTF-16 units or UTF-8 bytes. The reader
// (detail/ReaderPaths.h) keeps the whole path grammar (blanks, comments, literals, index
// values, calls); what reads as a plain path here reads the same there.
//
// A step is a name, taken up to the first unit that the caller's rule says ends it
// (the walk's names end at every reserved path unit, IsPathNameUnit; the face's only
// at "." and "["), a position, taken as decimal digits up to a limit, or one of the
// units that lead a step ("." and "[") or close one ("]"). The scanner borrows the
// text and owns nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "trellis/model/detail/CharClasses.h"

namespace trellis::detail {

template <class TUnit>
class TPathScanner {
 public:
  explicit TPathScanner(std::basic_string_view<TUnit> path) noexcept
      : Begin(path.data()), P(path.data()), End(path.data() + path.size()) {}

  bool AtEnd() const noexcept { return P == End; }
  // The unit at the scanner, which must not be at the end.
  TUnit Peek() const noexcept { return *P; }
  // How many units have been taken.
  std::size_t Offset() const noexcept { return static_cast<std::size_t>(P - Begin); }

  // Takes the unit at the scanner, which must not be at the end.
  void Skip() noexcept { ++P; }
  // Takes `unit` when it stands at the scanner.
  [[gnu::always_inline]] bool Take(TUnit unit) noexcept {
    if (P == End || *P != unit) return false;
    ++P;
    return true;
  }

  // Takes a name: the units up to the end or the first for which `continues` is
  // false, handing each to `each` (a hash, say). Answers the name, which may be empty.
  template <class TContinues, class TEach>
  [[gnu::always_inline]] std::basic_string_view<TUnit> Name(TContinues continues, TEach each) noexcept {
    const TUnit* const name = P;
    for (; P != End && continues(*P); ++P) each(*P);
    return {name, static_cast<std::size_t>(P - name)};
  }
  template <class TContinues>
  [[gnu::always_inline]] std::basic_string_view<TUnit> Name(TContinues continues) noexcept {
    return Name(continues, [](TUnit) {});
  }

  // Takes a position: the decimal digits at the scanner, their value in `value`.
  // False when there is no digit or the value passes Limit (the scanner then stands
  // somewhere in the digits).
  template <std::uint64_t Limit>
  [[gnu::always_inline]] bool Position(std::uint64_t& value) noexcept {
    // Whether a value within Limit, times ten plus a digit, can wrap.
    constexpr bool MayWrap = Limit > (std::numeric_limits<std::uint64_t>::max() - 9) / 10;
    const TUnit* const digits = P;
    value = 0;
    for (; P != End && IsDecimalDigit(*P); ++P) {
      const auto digit = static_cast<std::uint64_t>(*P - '0');
      if constexpr (MayWrap) {
        if (value > (Limit - digit) / 10) return false;
      }
      value = value * 10 + digit;
      if constexpr (!MayWrap) {
        if (value > Limit) return false;
      }
    }
    return P != digits;
  }

  // How many decimal digits stand at the scanner, taking none.
  std::size_t DigitCount() const noexcept {
    const TUnit* p = P;
    while (p != End && IsDecimalDigit(*p)) ++p;
    return static_cast<std::size_t>(p - P);
  }

 private:
  const TUnit* Begin;
  const TUnit* P;
  const TUnit* End;
};

}  // namespace trellis::detail
