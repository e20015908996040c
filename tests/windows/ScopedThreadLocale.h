// TScopedThreadLocale: switches the calling thread's locale, and with it the code
// page CP_THREAD_ACP stands for, for one scope, as a Windows host thread would.
#pragma once

#include <windows.h>

namespace trellis::testing {

inline constexpr LCID ChineseLocale = MAKELCID(0x0804, SORT_DEFAULT);  // ANSI code page 936
inline constexpr LCID EnglishLocale = MAKELCID(0x0409, SORT_DEFAULT);  // ANSI code page 1252

class TScopedThreadLocale {
 public:
  explicit TScopedThreadLocale(LCID locale) : Previous(GetThreadLocale()), Switched(SetThreadLocale(locale) != 0) {}
  ~TScopedThreadLocale() { SetThreadLocale(Previous); }
  TScopedThreadLocale(const TScopedThreadLocale&) = delete;
  TScopedThreadLocale& operator=(const TScopedThreadLocale&) = delete;

  bool Active() const { return Switched; }

 private:
  LCID Previous;
  bool Switched;
};

}  // namespace trellis::testing
