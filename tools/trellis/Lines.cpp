// The lines of --lines, one worker or several; see Lines.h.
//
// With several workers the reading thread cuts the input into batches of lines and
// queues them; each worker takes the next batch not yet taken and runs it into text
// of its own (its output and its messages), and the reading thread writes finished
// batches out in the order they were read. At most a few batches per worker are in
// flight, so memory stays bounded whatever the input's length.
#include "tools/trellis/Lines.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/trellis/Input.h"

namespace trellis::cli {

namespace {

constexpr std::size_t BatchLines = 256;
constexpr std::size_t BatchBytes = 1 << 20;
constexpr std::size_t BatchesPerWorker = 4;

bool IsBlank(std::string_view bytes) { return bytes.find_first_not_of(" \t") == std::string_view::npos; }

// The statuses of the lines run so far.
struct TTally {
  int Worst = ExitOk;
  bool Changed = false;  // some line's put or delete changed it

  void Add(int status) {
    Worst = std::max(Worst, status);
    Changed = Changed || status == ExitOk;
  }
  void Add(const TTally& other) {
    Worst = std::max(Worst, other.Worst);
    Changed = Changed || other.Changed;
  }
  int Status(const TCommand& command) const {
    if (!command.Edits() || Worst == ExitError) return Worst;
    return Changed ? ExitOk : ExitNegative;
  }
};

// Runs one line into `out` and `messages`.
int RunLine(const TCommand& command, const TOptions& options, const std::string& name, std::uint64_t number,
            std::string_view bytes, TOutputSink& out, std::string& messages) {
  const std::string where = name + ":" + std::to_string(number);
  try {
    const TJsonRef document =
        ReadDocument(LineText(bytes, options.Read.Ansi, number == 1, where), options.Read, name, number);
    TDocumentRun run{out, messages, where, command.Edits(), true};
    return RunCommand(command, options, document, run);
  } catch (const TInputError& error) {
    messages += std::string("trellis: ") + error.what() + "\n";
    return ExitError;
  }
}

struct TBatch {
  std::vector<std::pair<std::uint64_t, std::string>> Lines;
  std::size_t Bytes = 0;
  std::string Output;
  std::string Messages;
  TTally Tally;
  bool Taken = false;
  bool Done = false;
};

class TWorkers {
 public:
  TWorkers(const TCommand& command, const TOptions& options, std::string name, TOutputSink& out, bool flush)
      : Options(options), Name(std::move(name)), Out(out), FlushEach(flush) {
    for (std::int32_t i = 0; i < options.Jobs; ++i) {
      Threads.emplace_back([this, own = command.Copy()] { Work(own); });
    }
  }
  ~TWorkers() {
    {
      const std::lock_guard<std::mutex> hold(Lock);
      Ending = true;
    }
    Wake.notify_all();
    for (std::thread& thread : Threads) thread.join();
  }
  TWorkers(const TWorkers&) = delete;
  TWorkers& operator=(const TWorkers&) = delete;

  // Queues a batch, first waiting while the queue is full.
  void Push(TBatch batch) {
    std::unique_lock<std::mutex> hold(Lock);
    Progress.wait(hold, [&] { return Queue.size() < Threads.size() * BatchesPerWorker; });
    Queue.push_back(std::move(batch));
    hold.unlock();
    Wake.notify_one();
  }
  // Waits until every batch is written out; answers what they tallied.
  TTally Drain() {
    std::unique_lock<std::mutex> hold(Lock);
    Progress.wait(hold, [&] { return Queue.empty() && !Writing; });
    return Tally;
  }

 private:
  // Writes out the finished batches at the front of the queue, one thread at a time,
  // without the lock held while writing.
  void WriteFinished(std::unique_lock<std::mutex>& hold) {
    while (!Writing && !Queue.empty() && Queue.front().Done) {
      TBatch batch = std::move(Queue.front());
      Queue.pop_front();
      Writing = true;
      hold.unlock();
      Out.WriteBytes(batch.Output);
      std::fputs(batch.Messages.c_str(), stderr);
      if (FlushEach) {
        Out.Flush();
        std::fflush(stderr);
      }
      hold.lock();
      Writing = false;
      Tally.Add(batch.Tally);
      Progress.notify_all();
    }
  }

  void Work(const TCommand& command) {
    std::unique_lock<std::mutex> hold(Lock);
    for (;;) {
      TBatch* batch = nullptr;
      Wake.wait(hold, [&] {
        for (TBatch& queued : Queue) {
          if (!queued.Taken) {
            batch = &queued;
            return true;
          }
        }
        return Ending;
      });
      if (!batch) return;
      batch->Taken = true;
      hold.unlock();
      TOutputSink sink(TextTarget(batch->Output), Name, Options.Write);
      for (const auto& [number, bytes] : batch->Lines) {
        batch->Tally.Add(RunLine(command, Options, Name, number, bytes, sink, batch->Messages));
      }
      sink.Flush();
      hold.lock();
      batch->Done = true;
      WriteFinished(hold);
    }
  }

  const TOptions& Options;
  const std::string Name;
  TOutputSink& Out;
  const bool FlushEach;
  std::mutex Lock;
  std::condition_variable Wake;      // a batch was queued, or the end came
  std::condition_variable Progress;  // a batch was written out
  std::deque<TBatch> Queue;          // in input order; a deque keeps the workers' pointers valid
  TTally Tally;
  bool Writing = false;  // a worker is writing out a batch
  bool Ending = false;
  std::vector<std::thread> Threads;
};

}  // namespace

int RunLines(const TCommand& command, const TOptions& options, const std::string& input, TOutputSink& out, bool flush) {
  const std::string name = DisplayName(input);
  TTally tally;
  if (options.Jobs == 1) {
    std::string messages;
    ReadLines(input, [&](std::uint64_t number, std::string_view bytes) {
      if (IsBlank(bytes)) return;
      tally.Add(RunLine(command, options, name, number, bytes, out, messages));
      std::fputs(messages.c_str(), stderr);
      messages.clear();
      if (flush) out.Flush();
    });
    return tally.Status(command);
  }
  TWorkers workers(command, options, name, out, flush);
  TBatch batch;
  const std::size_t lines = flush ? 1 : BatchLines;
  ReadLines(input, [&](std::uint64_t number, std::string_view bytes) {
    if (IsBlank(bytes)) return;
    batch.Lines.emplace_back(number, std::string(bytes));
    batch.Bytes += bytes.size();
    if (batch.Lines.size() >= lines || batch.Bytes >= BatchBytes) workers.Push(std::exchange(batch, TBatch()));
  });
  if (!batch.Lines.empty()) workers.Push(std::move(batch));
  tally = workers.Drain();
  return tally.Status(command);
}

}  // namespace trellis::cli
