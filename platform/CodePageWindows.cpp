// The code-page seam on Windows (platform/CodePage.h): MultiByteToWideChar and WideCharToMultiByte
// with flags 0 and the calling thread's ANSI code page (CP_THREAD_ACP), evaluated by
// the system at every call so that it follows the thread's locale of that moment.
//
// Windows before NT 5, and the non-NT family, do not know CP_THREAD_ACP: there the
// code page is read once, while the library is loaded, from the loading thread's
// locale (its LOCALE_IDEFAULTANSICODEPAGE), and used for every later conversion.
//
// A length that the API cannot take (beyond INT_MAX) counts as a failed conversion,
// like any failure the API reports: the result is empty.
#include <windows.h>

#include <climits>
#include <string>

#include "platform/CodePage.h"

namespace trellis {
namespace {

bool KnowsThreadCodePage() {
  const DWORD version = GetVersion();
  const bool nt = (version & 0x80000000u) == 0;
  const DWORD major = version & 0xFFu;
  return nt && major >= 5;
}

// The default ANSI code page of the calling thread's locale, or CP_ACP if the locale
// does not say (its answer is a decimal number text).
UINT LoadingThreadCodePage() {
  char digits[8] = {};
  if (GetLocaleInfoA(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE, digits, sizeof digits) <= 0) return CP_ACP;
  UINT codePage = 0;
  for (const char* c = digits; *c >= '0' && *c <= '9'; ++c) codePage = codePage * 10 + static_cast<UINT>(*c - '0');
  return codePage != 0 ? codePage : CP_ACP;
}

// Fixed during static initialisation, which runs on the thread that loads the module.
// Before that (from another source file's static initialiser) it is zero: CP_ACP.
const UINT ConversionCodePage = KnowsThreadCodePage() ? CP_THREAD_ACP : LoadingThreadCodePage();

}  // namespace

// The system reads the thread's code page at each conversion: there is nothing to
// keep, and no converter to take.
const char* ThreadCodePageName() noexcept { return nullptr; }
TCodePageFamily CodePageFamilyOf(const char*) noexcept { return cfSystem; }
detail::TCodeConverter* TakeCodeConverter(const char*, bool) { return nullptr; }
void GiveCodeConverter(detail::TCodeConverter*) noexcept {}

// CP_THREAD_ACP is the default ANSI code page of the thread's locale (as read while
// loading on older systems); CP_ACP, where the locale does not say, the system's.
bool SystemCodePageIsUtf8() noexcept {
  const UINT codePage = ConversionCodePage == CP_THREAD_ACP ? LoadingThreadCodePage() : ConversionCodePage;
  return (codePage == CP_ACP ? GetACP() : codePage) == CP_UTF8;
}

std::u16string SystemToWide(detail::TCodeConverter*, const char* text, std::size_t length) {
  std::u16string wide;
  if (text == nullptr || length == 0 || length > INT_MAX) return wide;
  const int count = static_cast<int>(length);
  const int needed = MultiByteToWideChar(ConversionCodePage, 0, text, count, nullptr, 0);
  if (needed <= 0) return wide;
  wide.resize(static_cast<std::size_t>(needed));
  const int written =
      MultiByteToWideChar(ConversionCodePage, 0, text, count, reinterpret_cast<LPWSTR>(wide.data()), needed);
  if (written <= 0) return std::u16string();
  wide.resize(static_cast<std::size_t>(written));
  return wide;
}

std::string SystemToAnsi(detail::TCodeConverter*, const char16_t* text, std::size_t length, TSurrogatePairTest) {
  std::string ansi;
  if (text == nullptr || length == 0 || length > INT_MAX) return ansi;
  const int count = static_cast<int>(length);
  const LPCWSTR units = reinterpret_cast<LPCWSTR>(text);
  const int needed = WideCharToMultiByte(ConversionCodePage, 0, units, count, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return ansi;
  ansi.resize(static_cast<std::size_t>(needed));
  const int written = WideCharToMultiByte(ConversionCodePage, 0, units, count, ansi.data(), needed, nullptr, nullptr);
  if (written <= 0) return std::string();
  ansi.resize(static_cast<std::size_t>(written));
  return ansi;
}

}  // namespace trellis
