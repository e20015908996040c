// The inputs every benchmark case shares, loaded once before any case runs: the
// benchmark documents (bytes and their UTF-16 form), the member and element paths
// the lookup cases read, and the plug-in's sample weather document. Cases borrow
// these; the program's main owns them for the whole run.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// One step of a lookup path: a member name, or an element index when IsIndex.
struct TPathStep {
  std::string Name;
  std::size_t Index = 0;
  bool IsIndex = false;
};

struct TLookupPath {
  std::vector<TPathStep> Steps;
  std::string Pointer;  // "/statuses/3/user/id", JSON Pointer form
  std::string Dotted;   // "statuses[3].user.id", the dotted form
  std::u16string Wide;  // the dotted form in UTF-16
};

struct TDocument {
  std::string Name;   // file name without ".json"
  std::string Bytes;  // the file as read (UTF-8)
  std::u16string Wide;
  std::vector<TLookupPath> Lookups;
};

struct TBenchData {
  std::vector<TDocument> Documents;
  std::string WeatherSample;  // empty when the sample file is missing
  std::string WeatherSamplePath;
};

// Reads the documents and the sample; exits with a message when a document is missing.
TBenchData LoadBenchData();

// Up to `limit` paths to existing leaf values, spread evenly over the document.
// Only paths whose member names are plain identifiers are taken, so that every
// library reads them without quoting rules.
std::vector<TLookupPath> CollectLookupPaths(const std::string& bytes, std::size_t limit);

// JSON text of `count` records for the validation case, and its rules and definitions.
std::string MakeValidationRecords(std::size_t count);
extern const char* const ValidationRules;
extern const char* const ValidationDefinitions;

}  // namespace bench
