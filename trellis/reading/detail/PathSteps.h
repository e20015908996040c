// TPathScanner, the one scanner for the names and positions of a path: the plain-path
// walk (PathAccess.cpp), the face's At and the command-line tool's own index steps
// all take their steps through it, over UTF-16 units or UTF-8 bytes. The reader
// (Parser.cpp) keeps the whole path grammar (blanks, comments, literals, index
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
#include <optional>
#include <string_view>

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
  // The units not taken yet.
  std::basic_string_view<TUnit> Rest() const noexcept { return {P, static_cast<std::size_t>(End - P)}; }

  // Takes `unit` when it stands at the scanner.
  bool Take(TUnit unit) noexcept {
    if (P == End || *P != unit) return false;
    ++P;
    return true;
  }

  // Takes a name: the units up to the end or the first for which `continues` is
  // false, handing each to `each` (a hash, say). Answers the name, which may be empty.
  template <class TContinues, class TEach>
  std::basic_string_view<TUnit> Name(TContinues continues, TEach each) noexcept {
    const TUnit* const name = P;
    for (; P != End && continues(*P); ++P) each(*P);
    return {name, static_cast<std::size_t>(P - name)};
  }
  template <class TContinues>
  std::basic_string_view<TUnit> Name(TContinues continues) noexcept {
    return Name(continues, [](TUnit) {});
  }

  // Takes a position: the decimal digits at the scanner, every one of them. Answers
  // their value, or nothing when there is no digit or the value passes `limit`.
  std::optional<std::uint64_t> Position(std::uint64_t limit) noexcept {
    const TUnit* const digits = P;
    std::uint64_t value = 0;
    bool past = false;
    for (; P != End && IsDigit(*P); ++P) {
      const auto digit = static_cast<std::uint64_t>(*P - '0');
      past = past || value > (limit - digit) / 10;
      value = value * 10 + digit;
    }
    if (P == digits || past) return std::nullopt;
    return value;
  }

  // How many decimal digits stand at the scanner, taking none.
  std::size_t DigitCount() const noexcept {
    const TUnit* p = P;
    while (p != End && IsDigit(*p)) ++p;
    return static_cast<std::size_t>(p - P);
  }

 private:
  static constexpr bool IsDigit(TUnit unit) noexcept { return unit >= '0' && unit <= '9'; }

  const TUnit* Begin;
  const TUnit* P;
  const TUnit* End;
};

}  // namespace trellis::detail
