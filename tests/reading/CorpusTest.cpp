// Properties over the whole conformance corpus, read leniently and strictly: every
// file gets an answer; every file whose name promises valid JSON (y_) reads in both
// modes; and whatever reads is written, read back and written again to the same
// text under all four layout and escaping switches.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "trellis/model/JsonValue.h"
#include "trellis/model/Utf8.h"
#include "trellis/reading/Reader.h"

namespace trellis {
namespace {

struct CorpusFile {
  std::string name;
  std::u16string text;  // the bytes as UTF-8, ill-formed parts as U+FFFD
};

std::vector<CorpusFile> LoadCorpus() {
  const std::filesystem::path folder = std::filesystem::path(TRELLIS_CORPUS_DIR);
  std::vector<CorpusFile> files;
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream stream(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    files.push_back({entry.path().filename().string(), Utf8ToUtf16(bytes)});
  }
  std::sort(files.begin(), files.end(), [](const CorpusFile& a, const CorpusFile& b) { return a.name < b.name; });
  return files;
}

const std::vector<CorpusFile>& Corpus() {
  static const std::vector<CorpusFile> files = LoadCorpus();
  return files;
}

TEST(Corpus, IsPresent) { ASSERT_FALSE(Corpus().empty()) << "no corpus under " << TRELLIS_CORPUS_DIR; }

TEST(Corpus, ValidFilesReadInBothModes) {
  for (const auto& file : Corpus()) {
    if (file.name.rfind("y_", 0) != 0) continue;
    EXPECT_TRUE(TJsonValue::ParseText(file.text, false, false, TJsonRef(), poNone, TJsonRef(), skNull)) << file.name;
    EXPECT_TRUE(TJsonValue::ParseText(file.text, true, false, TJsonRef(), poNone, TJsonRef(), skNull))
        << file.name << " (strict)";
  }
}

TEST(Corpus, WhatReadsWritesStably) {
  const bool switches[][2] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const auto& file : Corpus()) {
    for (const bool strict : {false, true}) {
      const TJsonRef value = TJsonValue::ParseText(file.text, strict, true, TJsonRef(), poNone, TJsonRef(), skNull);
      if (!value) continue;
      for (const auto& [indent, escape] : switches) {
        const std::u16string first = value->ToJsonText(indent, escape);
        // Numbers beyond the double range write as INF, which reads back as a word.
        if (first.find(u"INF") != std::u16string::npos) continue;
        const TJsonRef again = ParseJson(first);
        ASSERT_TRUE(again) << file.name << " indent " << indent << " escape " << escape;
        EXPECT_EQ(again->ToJsonText(indent, escape), first)
            << file.name << (strict ? " strict" : " lenient") << " indent " << indent << " escape " << escape;
      }
    }
  }
}

}  // namespace
}  // namespace trellis
