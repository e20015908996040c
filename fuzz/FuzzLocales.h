// The thread locales the code-page paths are fuzzed under: the plain C locale (ASCII)
// and the code pages GBK (936), ISO-8859-1 and UTF-8. The three are compiled by
// tools/make-locales.sh into a folder found through LOCPATH (fuzz/run-all.sh makes
// it and sets the variable). A missing locale stops the target before its first
// input, so that no run quietly fuzzes less than it says.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

// glibc's newlocale loses the search-path list it builds from LOCPATH at every call;
// that leak is the C library's, so the leak checker skips it.
extern "C" const char* __lsan_default_suppressions() { return "leak:argz_add_sep\n"; }

namespace trellis::fuzz {

inline constexpr int FuzzLocaleCount = 4;
inline constexpr const char* FuzzLocaleNames[FuzzLocaleCount] = {"C", "zh_CN.GBK", "en_US.ISO-8859-1", "en_US.UTF-8"};
inline constexpr int Latin1Locale = 2;  // the index of ISO-8859-1

// The locales, made once; call it from LLVMFuzzerInitialize.
inline const std::array<locale_t, FuzzLocaleCount>& FuzzLocales() {
  static const std::array<locale_t, FuzzLocaleCount> locales = [] {
    std::array<locale_t, FuzzLocaleCount> made{};
    for (int index = 0; index < FuzzLocaleCount; ++index) {
      made[index] = newlocale(LC_ALL_MASK, FuzzLocaleNames[index], static_cast<locale_t>(nullptr));
      if (!made[index]) {
        std::fprintf(stderr, "locale %s is missing: run tools/make-locales.sh DIR and set LOCPATH=DIR\n",
                     FuzzLocaleNames[index]);
        std::exit(1);
      }
    }
    return made;
  }();
  return locales;
}

// Runs `step(index)` once with each locale as the calling thread's, then goes back to
// the process's locale.
template <class TStep>
void UnderEachLocale(TStep step) {
  for (int index = 0; index < FuzzLocaleCount; ++index) {
    uselocale(FuzzLocales()[index]);
    step(index);
  }
  uselocale(LC_GLOBAL_LOCALE);
}

}  // namespace trellis::fuzz
