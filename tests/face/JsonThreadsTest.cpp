// Threads that each change their own copies of one shared value: the shared parts
// are only read, so no lock is needed and ThreadSanitizer finds no race; every
// thread's copies come out as its own changes made them and the template stays as
// it was. Also: the parts shared by the copies released last on the workers, after
// the thread that made them let go, and event readers on several threads, each its own.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/EventTrees.h"
#include "tests/support/Latch.h"
#include "trellis/JsonEventReader.h"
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

// The template, read into a document arena, goes on the main thread once every
// worker holds its copy, so the parts the copies share (values of that arena) are
// released by whichever worker lets go of them last, and the arena's chunks with
// them; the workers patch, merge, diff and read their copies meanwhile.
TEST(JsonThreads, SharedPartsAreReleasedOnTheWorkersAfterTheirMakerLetGo) {
  constexpr int Threads = 8;
  std::optional<Json> templ = Json::Parse(R"({"user": {"id": 0, "roles": ["a", "b"]},
                                              "items": [{"n": 1}, {"n": 2}, {"n": 3}], "meta": {"v": 1}})");
  const std::string before = templ->Dump();
  trellis::testing_support::TLatch copied(Threads);
  trellis::testing_support::TLatch released(1);
  std::vector<std::string> results(Threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < Threads; ++t) {
    workers.emplace_back([&, t] {
      Json mine = *templ;
      Json untouched = mine;  // shares everything, and must keep it
      copied.CountDown();
      released.Wait();
      mine.Patch(Json::Parse(R"([{"op":"add","path":"/items/-","value":{"n":4}},
                                 {"op":"remove","path":"/meta"},
                                 {"op":"move","from":"/items/0","path":"/first"}])"));
      mine.MergePatch(Json::Object({{"user", Json::Object({{"id", t}})}}));
      mine["items"][0].Erase("n");
      const Json difference = Json::Diff(untouched, mine);
      Json replayed = untouched;
      replayed.Patch(difference);
      if (!(replayed == mine) || untouched.Dump() != before || mine.AtPointer("/user/id").As<int>() != t) {
        results[static_cast<std::size_t>(t)] = "wrong";
        return;
      }
      results[static_cast<std::size_t>(t)] = mine.Dump();
    });
  }
  copied.Wait();
  templ.reset();  // from here on the workers hold the only references
  released.CountDown();
  for (std::thread& worker : workers) worker.join();
  for (int t = 0; t < Threads; ++t) {
    Json expected = Json::Parse(before);
    expected["first"] = Json::Object({{"n", 1}});
    expected["items"] = Json::Array({Json::Object(), Json::Object({{"n", 3}}), Json::Object({{"n", 4}})});
    expected["user"]["id"] = t;
    expected.Erase("meta");
    EXPECT_EQ(results[static_cast<std::size_t>(t)], expected.Dump()) << t;
  }
}

// Every thread reads the same text with a reader of its own, in pieces of its own size.
TEST(JsonThreads, EventReadersOnSeveralThreadsEachReadTheirOwn) {
  std::string text = R"({"list": [)";
  for (int i = 0; i < 200; ++i) text += std::to_string(i) + R"(.5, "text \u00e9 )" + std::to_string(i) + R"(", )";
  text += R"({"deep": [[[true, null, -7]]]}], "name": ")" + std::string(3000, 'n') + R"("})";
  trellis::testing_support::TEventLog whole;
  {
    trellis::JsonEventReader reader;
    ASSERT_TRUE(reader.Feed(text, whole) && reader.Finish(whole));
  }
  constexpr int Threads = 8;
  std::vector<std::string> logs(Threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < Threads; ++t) {
    workers.emplace_back([&text, &logs, t] {
      trellis::JsonEventReader reader;
      trellis::testing_support::TEventLog log;
      const std::size_t piece = static_cast<std::size_t>(t) * 13 + 1;
      bool read = true;
      for (std::size_t at = 0; read && at < text.size(); at += piece) read = reader.Feed(text.substr(at, piece), log);
      if (read && reader.Finish(log)) logs[static_cast<std::size_t>(t)] = log.Text;
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (int t = 0; t < Threads; ++t) EXPECT_EQ(logs[static_cast<std::size_t>(t)], whole.Text) << t;
}

}  // namespace
