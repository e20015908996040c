// TScopedThreadLocale: switches the calling thread to a named locale for one scope,
// as a host thread would (newlocale + uselocale). The test locales are compiled by
// tools/make-locales.sh into the build's locale folder, found through LOCPATH (CTest
// sets it; when a test runs by hand the folder of this build is used).
#pragma once

#include <cstdlib>
#include <locale.h>
#include <string>

// glibc's newlocale loses the search-path list it builds from LOCPATH at every call;
// that leak is the C library's, so the leak checker of sanitized builds skips it.
extern "C" const char* __lsan_default_suppressions() { return "leak:argz_add_sep\n"; }

namespace trellis::testing_support {

class TScopedThreadLocale {
 public:
  explicit TScopedThreadLocale(const char* name) : Name(name) {
    setenv("LOCPATH", TRELLIS_LOCALE_DIR, 0);
    Locale = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
    if (Locale) Previous = uselocale(Locale);
  }
  ~TScopedThreadLocale() {
    if (!Locale) return;
    uselocale(Previous);
    freelocale(Locale);
  }
  TScopedThreadLocale(const TScopedThreadLocale&) = delete;
  TScopedThreadLocale& operator=(const TScopedThreadLocale&) = delete;

  bool Active() const { return Locale != static_cast<locale_t>(nullptr); }
  std::string Missing() const {
    return "locale " + Name + " is missing: run tools/make-locales.sh " TRELLIS_LOCALE_DIR;
  }

 private:
  std::string Name;
  locale_t Locale = static_cast<locale_t>(nullptr);
  locale_t Previous = static_cast<locale_t>(nullptr);
};

}  // namespace trellis::testing_support
