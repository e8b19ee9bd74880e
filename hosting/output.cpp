// The invocation's output on standard output, framed as the log asks.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "hosting/hosting.h"
#include "strfmt/stdout_block.h"

namespace hosting {

namespace {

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
      strfmt::StdoutBlockWriter out;
      fill(out);
      return;
    }
    // A long run goes out as it is made, so that it is never held whole.
    JsonDumpWriter out(request_id_, trace_id_);
    out.StreamTo(STDOUT_FILENO);
    fill(out);
    out.WriteTo(STDOUT_FILENO);
  }

  void WriteLines(std::string_view lines) const override { WriteLogOutput(STDOUT_FILENO, lines); }

  std::string LineStamp() const override { return LogTimestamp(std::chrono::system_clock::now()); }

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
