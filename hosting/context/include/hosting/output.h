// Where a handler writes what one invocation outputs.
#ifndef HOSTING_OUTPUT_H_
#define HOSTING_OUTPUT_H_

#include <functional>
#include <string>
#include <string_view>

#include "strfmt/writer.h"

namespace hosting {

// The output of one invocation on standard output, framed as the process's
// log asks: the hosting layer makes one for each invocation and hands it to
// the handler with the invocation's context (InvocationContext::Output), so
// the handler writes its text and never learns the framing. Each block is
// written whole, under the lock over the blocks of standard output
// (textbase::StdoutBlockMutex): nothing else written through that lock comes
// between its bytes. Every member may be used from any thread.
class OutputSink {
 public:
  virtual ~OutputSink() = default;

  // Whether dumps are written at all. When not (the log's level holds back
  // INFO lines), WriteDump writes nothing, so a caller may skip making the
  // dump.
  [[nodiscard]] virtual bool DumpsWanted() const = 0;

  // Writes one dump as one block: `fill` writes the dump's text, in as many
  // pieces as it likes, to the writer it is handed, and the sink writes the
  // text to standard output as it is, or as the run of log objects that
  // carries it. `fill` is not called when dumps are not wanted. An exception
  // from `fill` is passed on: the block ends there, and the lock is let go.
  virtual void WriteDump(const std::function<void(strfmt::Writer&)>& fill) const = 0;

  // Writes `lines`, whole log lines in their final form, to standard output
  // as they are, as one block, whatever the log's format.
  virtual void WriteLines(std::string_view lines) const = 0;

  // The time stamp of a log line written now, as the log writes it: RFC
  // 3339 in UTC with milliseconds ("2024-05-01T12:00:00.123Z").
  [[nodiscard]] virtual std::string LineStamp() const = 0;
};

}  // namespace hosting

#endif  // HOSTING_OUTPUT_H_
