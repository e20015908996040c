// Threads that each change their own copies of one shared value: the shared parts
// are only read, so no lock is needed and ThreadSanitizer finds no race; every
// thread's copies come out as its own changes made them and the template stays as
// it was.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "trellis/trellis.h"

using trellis::Json;

namespace {

TEST(JsonThreads, EachChangesItsOwnCopyOfOneTemplate) {
  const Json templ = Json::Parse(R"({"user": {"id": 0, "name": "x", "roles": ["a", "b"]},
                                     "items": [{"n": 1}, {"n": 2}, {"n": 3}], "meta": {"v": 1}})");
  const std::string before = templ.Dump();
  constexpr int Threads = 8;
  constexpr int Rounds = 200;
  std::vector<std::string> results(Threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < Threads; ++t) {
    workers.emplace_back([&templ, &results, t] {
      Json last;  // the last round's copy, destroyed on this thread
      for (int round = 0; round < Rounds; ++round) {
        Json mine = templ;  // shares everything with the template and the other threads
        mine["user"]["id"] = t;
        mine["items"][1]["n"] = round;
        mine["user"]["roles"].PushBack(std::to_string(t));
        mine.Erase("meta");
        Json merged = mine;
        merged.MergePatch(Json::Object({{"user", Json::Object({{"name", "t" + std::to_string(t)}})}}));
        last = merged;
      }
      results[static_cast<std::size_t>(t)] = last.Dump();  // reads the parts still shared
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(templ.Dump(), before);
  for (int t = 0; t < Threads; ++t) {
    Json expected = Json::Parse(before);
    expected["user"]["id"] = t;
    expected["user"]["name"] = "t" + std::to_string(t);
    expected["items"][1]["n"] = Rounds - 1;
    expected["user"]["roles"].PushBack(std::to_string(t));
    expected.Erase("meta");
    EXPECT_EQ(Json::Parse(results[static_cast<std::size_t>(t)]), expected) << t;
  }
}

}  // namespace
