// jsonhost: a host for the weather plug-in. Loads the plug-in at run time by path,
// resolves its five exports, hands JsonIn a weather document and prints the
// thirteen result slots as a table.
//
// The document's bytes go to JsonIn as they are, up to the first zero byte: like
// any host, the tool passes text in the calling thread's code page, so the file must
// be in that code page (the bundled sample is UTF-8: run it under a UTF-8 locale, or
// give --utf8 to have it converted to the thread's code page first). For display,
// each slot is decoded from the thread's code page and re-encoded in the terminal's
// (the locale of the environment), or shown as they are when the environment is the
// plain C locale; --hex shows the exact bytes as well.
// Exit status: 0 success, 1 the plug-in wrote no slot, 2 usage, input or loading
// errors.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <clocale>
#include <langinfo.h>
#include <locale.h>
#include <string.h>
#endif

#include "platform/DynamicLibrary.h"
#include "plugin/JsonExports.h"
#include "trellis/model/CodePage.h"
#include "trellis/model/Utf8.h"

#if !defined(_WIN32)
// glibc's newlocale loses the search-path list it builds from LOCPATH at every call;
// that leak is the C library's, so the leak checker of sanitized builds skips it.
extern "C" const char* __lsan_default_suppressions() { return "leak:argz_add_sep\n"; }
#endif

namespace {

using namespace trellis;
using namespace trellis::plugin;

constexpr int ExitOk = 0;
constexpr int ExitNoSlot = 1;
constexpr int ExitError = 2;

constexpr const char* UsageText = R"(usage: jsonhost [OPTIONS] [FILE]

Loads the weather plug-in, passes it the weather document in FILE ("-": standard
input; none: the bundled sample) and prints the thirteen texts it produced.

options:
  --plugin PATH   the plug-in to load (default: the one beside this build)
  --locale NAME   the calling thread's locale (POSIX, e.g. zh_CN.GBK) or code page
                  (Windows, e.g. 936) for the plug-in's calls
  --utf8          FILE is UTF-8: convert it to the thread's code page before the call
                  (a leading byte-order mark is dropped)
  --hex           show each text's exact bytes in hex as well
  --help          show this text

The document's bytes are passed as they are unless --utf8 is given, so they must be
in the thread's code page.

exit status: 0 success, 1 the plug-in wrote no slot (the table is still shown),
2 usage, input or loading errors.
)";

#if defined(_WIN32)
constexpr const char* PluginFileName = "Json.dll";
#else
constexpr const char* PluginFileName = "libJson.so";
#endif

struct TOptions {
  std::string Plugin;
  std::optional<std::string> Locale;
  bool FromUtf8 = false;
  bool Hex = false;
  std::optional<std::string> File;
};

class TUsageError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The plug-in of this build: <build>/plugin next to <build>/tools, where this program lives.
std::string DefaultPluginPath(std::string_view program) {
  const std::size_t slash = program.find_last_of("/\\");
  const std::string folder = slash == std::string_view::npos ? "." : std::string(program.substr(0, slash));
  return folder + "/../plugin/" + PluginFileName;
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  options.Plugin = DefaultPluginPath(argc > 0 ? argv[0] : "");
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw TUsageError(std::string(argument) + " needs a value");
      return argv[++i];
    };
    if (argument == "--plugin") {
      options.Plugin = value();
    } else if (argument == "--locale") {
      options.Locale = value();
    } else if (argument == "--utf8") {
      options.FromUtf8 = true;
    } else if (argument == "--hex") {
      options.Hex = true;
    } else if (argument == "--help") {
      throw TUsageError("");
    } else if (argument.size() > 1 && argument.front() == '-') {
      throw TUsageError("unknown option " + std::string(argument));
    } else if (options.File) {
      throw TUsageError("only one document can be given");
    } else {
      options.File = std::string(argument);
    }
  }
  return options;
}

// The whole document; a file that cannot be read is refused with the system's
// one-line reason ("is a directory", "Permission denied").
std::string ReadDocument(const std::optional<std::string>& file) {
  const std::string name = file.value_or(TRELLIS_SOURCE_DIR "/samples/weather.json");
  if (name == "-") {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::error_code error;
  if (std::filesystem::is_directory(name, error)) throw std::runtime_error(name + ": is a directory");
  std::ifstream stream(name, std::ios::binary);
  if (!stream) throw std::runtime_error(name + ": " + std::strerror(errno));
  std::string bytes(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>{});
  if (stream.bad()) throw std::runtime_error(name + ": cannot be read");
  return bytes;
}

// The calling thread's locale for the plug-in's calls, and the way back to the
// environment's locale for the display.
class TThreadLocale {
 public:
  TThreadLocale(const TThreadLocale&) = delete;
  TThreadLocale& operator=(const TThreadLocale&) = delete;
#if defined(_WIN32)
  explicit TThreadLocale(const std::string& codePage)
      : Original(GetThreadLocale()), Chosen(LocaleForCodePage(codePage)) {
    if (Chosen == 0 || !SetThreadLocale(Chosen)) throw std::runtime_error("unknown code page " + codePage);
  }
  ~TThreadLocale() { SetThreadLocale(Original); }
  void UseChosen() { SetThreadLocale(Chosen); }
  void UseEnvironment() { SetThreadLocale(Original); }

 private:
  // A locale whose ANSI code page is `codePage`, for the common code pages.
  static LCID LocaleForCodePage(const std::string& codePage) {
    struct TEntry {
      const char* CodePage;
      LCID Locale;
    };
    static constexpr TEntry Table[] = {
        {"874", 0x041E},  {"932", 0x0411},  {"936", 0x0804},  {"949", 0x0412},  {"950", 0x0404},
        {"1250", 0x0405}, {"1251", 0x0419}, {"1252", 0x0409}, {"1253", 0x0408}, {"1254", 0x041F},
        {"1255", 0x040D}, {"1256", 0x0401}, {"1257", 0x0425}, {"1258", 0x042A},
    };
    for (const TEntry& entry : Table) {
      if (codePage == entry.CodePage) return entry.Locale;
    }
    return 0;
  }
  LCID Original;
  LCID Chosen;
#else
  explicit TThreadLocale(const std::string& name) : Chosen(newlocale(LC_ALL_MASK, name.c_str(), nullptr)) {
    if (!Chosen) throw std::runtime_error("unknown locale " + name + " (is it installed, or LOCPATH set?)");
    uselocale(Chosen);
  }
  ~TThreadLocale() {
    uselocale(LC_GLOBAL_LOCALE);
    freelocale(Chosen);
  }
  void UseChosen() { uselocale(Chosen); }
  void UseEnvironment() { uselocale(LC_GLOBAL_LOCALE); }

 private:
  locale_t Chosen;
#endif
};

void UseEnvironmentLocale() {
#if defined(_WIN32)
  // The thread's ANSI code page is the system's unless --locale changes it.
#else
  std::setlocale(LC_ALL, "");
#endif
}

// Whether the environment names no code page at all (the plain C locale, ASCII):
// that says nothing about the terminal, so the slot bytes are then shown as they are.
bool EnvironmentIsPlainAscii() {
#if defined(_WIN32)
  return false;
#else
  return strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0;
#endif
}

struct TExports {
  TJsonInProc JsonIn = nullptr;
  TGetWindProc GetWind = nullptr;
  TGetSlotProc GetData = nullptr;
  TGetSlotProc GetText = nullptr;
  TGetSlotProc GetIcon = nullptr;
};

// Resolves an export by name; on Windows the same export by ordinal must agree.
template <typename TProc>
TProc Resolve(TDynamicLibrary& library, const TExportName& name) {
  void* byName = library.Symbol(name.Name);
  if (!byName) throw std::runtime_error(std::string("the plug-in does not export ") + name.Name + ": " + library.Error());
#if defined(_WIN32)
  if (library.SymbolByOrdinal(name.Ordinal) != byName) {
    throw std::runtime_error(std::string("export ") + name.Name + " is not at ordinal " + std::to_string(name.Ordinal));
  }
#endif
  return reinterpret_cast<TProc>(byName);
}

std::string HexBytes(std::string_view bytes) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string hex;
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    if (!hex.empty()) hex.push_back(' ');
    hex.push_back(Digits[value >> 4]);
    hex.push_back(Digits[value & 0xF]);
  }
  return hex;
}

struct TRow {
  std::string Label;
  std::string Bytes;  // the slot's text in the thread's code page, up to its zero byte
};

// `asTheyAre`: show the bytes unconverted (see EnvironmentIsPlainAscii).
void PrintTable(const std::vector<TRow>& rows, TThreadLocale* locale, bool asTheyAre, bool hex) {
  std::vector<std::string> shown;
  shown.reserve(rows.size());
  for (const TRow& row : rows) {
    if (asTheyAre) {
      shown.push_back(row.Bytes);
      continue;
    }
    // Decoded under the code page of the calls, encoded under the terminal's.
    if (locale) locale->UseChosen();
    const std::u16string wide = AnsiToWide(row.Bytes);
    if (locale) locale->UseEnvironment();
    shown.push_back(WideToAnsi(wide));
  }
  std::cout << "slot        text\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string label = rows[i].Label;
    label.resize(12, ' ');
    std::cout << label << shown[i];
    if (hex) std::cout << "\n            [" << HexBytes(rows[i].Bytes) << "]";
    std::cout << '\n';
  }
}

int Run(int argc, char** argv) {
  UseEnvironmentLocale();
  const TOptions options = ParseOptions(argc, argv);
  std::string document = ReadDocument(options.File);

  const bool asTheyAre = EnvironmentIsPlainAscii();
  std::optional<TThreadLocale> locale;
  if (options.Locale) locale.emplace(*options.Locale);
  if (options.FromUtf8) document = WideToAnsi(Utf8ToUtf16(WithoutByteOrderMark(document)));

  TDynamicLibrary library(options.Plugin);
  if (!library.Loaded()) throw std::runtime_error("cannot load " + options.Plugin + ": " + library.Error());
  TExports exports;
  exports.GetIcon = Resolve<TGetSlotProc>(library, ExportGetIcon);
  exports.GetData = Resolve<TGetSlotProc>(library, ExportGetData);
  exports.GetText = Resolve<TGetSlotProc>(library, ExportGetText);
  exports.GetWind = Resolve<TGetWindProc>(library, ExportGetWind);
  exports.JsonIn = Resolve<TJsonInProc>(library, ExportJsonIn);

  exports.JsonIn(document.c_str());

  // The getters' texts are copied at once: they stay valid only until the next JsonIn.
  std::vector<TRow> rows;
  rows.push_back({"GetWind", exports.GetWind()});
  for (std::int32_t day = 1; day <= 4; ++day) {
    const char suffix[] = {'(', static_cast<char>('0' + day), ')', '\0'};
    rows.push_back({std::string("GetData") + suffix, exports.GetData(day)});
    rows.push_back({std::string("GetText") + suffix, exports.GetText(day)});
    rows.push_back({std::string("GetIcon") + suffix, exports.GetIcon(day)});
  }
  std::cout << "plug-in     " << options.Plugin << '\n'
            << "document    " << options.File.value_or("(bundled sample)") << ", " << document.size() << " bytes\n"
            << "locale      " << options.Locale.value_or("(environment)") << "\n\n";
  PrintTable(rows, locale ? &*locale : nullptr, asTheyAre, options.Hex);
  if (std::all_of(rows.begin(), rows.end(), [](const TRow& row) { return row.Bytes.empty(); })) {
    std::cerr << "jsonhost: the plug-in wrote no slot: the document lacks the weather record it reads\n";
    return ExitNoSlot;
  }
  return ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const TUsageError& error) {
    if (!*error.what()) {  // --help
      std::cout << UsageText;
      return ExitOk;
    }
    std::cerr << "jsonhost: " << error.what() << "\n\n" << UsageText;
    return ExitError;
  } catch (const std::exception& error) {
    std::cerr << "jsonhost: " << error.what() << '\n';
    return ExitError;
  }
}
