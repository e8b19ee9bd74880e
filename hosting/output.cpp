// The invocation's output on standard output, framed as the log asks.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "hosting/hosting.h"
#include "strfmt/output_lock.h"
#include "strfmt/writer.h"

namespace hosting {

namespace {

// Standard output as one block: the lock over its blocks is taken at the
// first write and held until the writer goes; each piece is written at once.
class StdoutBlockWriter final : public strfmt::Writer {
 public:
  StdoutBlockWriter() : lock_(strfmt::StdoutBlockMutex(), std::defer_lock) {}

  void Write(std::string_view s) override {
    if (!lock_.owns_lock()) {
      lock_.lock();
      // What the program printed before through the C and C++ streams comes
      // first.
      std::cout.flush();
      std::fflush(stdout);
    }
    static_cast<void>(strfmt::WriteAll(STDOUT_FILENO, s));
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

// The output of one invocation in the process's log format.
class LogOutput final : public OutputSink {
 public:
  LogOutput(const LogSettings& settings, std::string request_id, std::string trace_id)
      : json_(settings.Json()),
        wanted_(settings.Writes(LogLevel::kInfo)),
        request_id_(std::move(request_id)),
        trace_id_(std::move(trace_id)) {}

  bool DumpsWanted() const override { return wanted_; }

  void WriteDump(const std::function<void(strfmt::Writer&)>& fill) const override {
    if (!wanted_) return;
    if (!json_) {
      StdoutBlockWriter out;
      fill(out);
      return;
    }
    JsonDumpWriter out(request_id_, trace_id_);
    fill(out);
    out.WriteTo(STDOUT_FILENO);
  }

  void WriteLines(std::string_view lines) const override { WriteLogOutput(STDOUT_FILENO, lines); }

 private:
  const bool json_;
  const bool wanted_;
  const std::string request_id_;
  const std::string trace_id_;
};

}  // namespace

std::shared_ptr<const OutputSink> OutputFor(const LogSettings& settings, std::string request_id,
                                            std::string trace_id) {
  return std::make_shared<const LogOutput>(settings, std::move(request_id), std::move(trace_id));
}

}  // namespace hosting
