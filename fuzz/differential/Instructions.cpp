// Counts, under callgrind, the instructions of one reading job so that two builds can
// be compared where wall-clock timing is too noisy: reading a benchmark document
// (parse: ParseJson over its UTF-16 text; parse-utf8: ParseJsonUtf8 over its bytes;
// standard-utf8: ReadJsonUtf8 in the standard mode), writing it back (write: the
// dialect's text, plain and indented with escapes, and standard JSON, as it is and
// pure ASCII: every escaping form once), dropping its tree, or looking up the
// benchmark's paths in it (the same paths bench/ reads, each once with GetAt). Only
// the measured calls are collected; the program is meant to run as
//   valgrind --tool=callgrind --collect-atstart=no instructions JOB FILE
#include <valgrind/callgrind.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "BenchData.h"
#include "trellis/trellis.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: instructions parse|parse-utf8|standard-utf8|write|drop|lookup FILE\n");
    return 2;
  }
  const std::string job = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::u16string text = trellis::Utf8ToUtf16(bytes);
  if (job == "parse") {
    CALLGRIND_TOGGLE_COLLECT;
    trellis::TJsonRef root = trellis::ParseJson(text);
    CALLGRIND_TOGGLE_COLLECT;
    return root ? 0 : 1;
  }
  if (job == "write") {
    trellis::TJsonRef root = trellis::ParseJson(text);
    if (!root) return 1;
    trellis::TJsonWriteOptions ascii;
    ascii.Ascii = true;
    std::size_t units = 0;
    CALLGRIND_TOGGLE_COLLECT;
    units += root->ToJsonText(false, false).size();
    units += root->ToJsonText(true, true).size();
    units += trellis::ToJsonText(*root, trellis::TJsonWriteOptions{}).size();
    units += trellis::ToJsonText(*root, ascii).size();
    CALLGRIND_TOGGLE_COLLECT;
    std::printf("%zu units written\n", units);
    return units > 0 ? 0 : 1;
  }
  if (job == "parse-utf8" || job == "standard-utf8") {
    const trellis::TJsonReadOptions standard{.Mode = trellis::TJsonReadOptions::TMode::Standard};
    CALLGRIND_TOGGLE_COLLECT;
    trellis::TJsonRef root =
        job == "parse-utf8" ? trellis::ParseJsonUtf8(bytes) : trellis::ReadJsonUtf8(bytes, standard).Value;
    CALLGRIND_TOGGLE_COLLECT;
    return root ? 0 : 1;
  }
  if (job == "drop") {  // warm, as in a loop of parses: the memory of a dropped tree is reused
    trellis::ParseJson(text);
    trellis::TJsonRef root = trellis::ParseJson(text);
    if (!root) return 1;
    CALLGRIND_TOGGLE_COLLECT;
    root = nullptr;
    CALLGRIND_TOGGLE_COLLECT;
    return 0;
  }
  const std::vector<bench::TLookupPath> paths = bench::CollectLookupPaths(bytes, 2000);
  trellis::TJsonRef root = trellis::ParseJson(text);
  std::size_t found = 0;
  CALLGRIND_TOGGLE_COLLECT;
  for (const bench::TLookupPath& path : paths) found += static_cast<bool>(root->GetAt(path.Wide));
  CALLGRIND_TOGGLE_COLLECT;
  std::printf("%zu of %zu paths found\n", found, paths.size());
  return found == paths.size() ? 0 : 1;
}
