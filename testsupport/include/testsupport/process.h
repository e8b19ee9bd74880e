// Child processes for tests, benchmarks and tools: started with
// posix_spawn, always stopped and reaped, and waited for within a bound.
#ifndef TESTSUPPORT_PROCESS_H_
#define TESTSUPPORT_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "testsupport/wait.h"

namespace testsupport {

// Where one of a child's standard streams goes.
struct Redirect {
  enum Kind {
    kInherit,  // this process's own stream
    kFile,     // the file at `path` (output: created or truncated)
    kPipe,     // a pipe whose other end this process holds
    kNull,     // /dev/null
    kClosed,   // closed: the child starts without it
  } kind = kInherit;
  std::string path;  // kFile
};

// What to start.
struct Spawn {
  std::vector<std::string> argv;   // argv[0] is the executable's path
  std::vector<std::string> env;    // "NAME=value", set in the child's environment
  std::vector<std::string> unset;  // names removed from the child's environment
  Redirect in, out, err;
};

// A started child process: its environment is this process's one changed
// by the Spawn's `env` and `unset`. Killed (SIGKILL) and reaped on
// destruction unless it was waited for.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { Kill(); }

  // Starts `spawn`; a child that is not ok() when that fails (see error()).
  static Child Start(const Spawn& spawn);

  // Starts `argv` with `env` set in its environment and the given output
  // streams.
  static Child Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const Redirect& out, const Redirect& err) {
    return Start(Spawn{argv, env, {}, {}, out, err});
  }

  [[nodiscard]] bool ok() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  // Why the child could not be started (an errno value), or 0.
  [[nodiscard]] int error() const { return error_; }
  // The instant just before the child was started.
  [[nodiscard]] Clock::time_point started_at() const { return started_at_; }

  // The writing end of the child's standard input, and the reading end of
  // its standard output (Redirect::kPipe); -1 when there is none.
  [[nodiscard]] int stdin_fd() const { return stdin_fd_; }
  [[nodiscard]] int stdout_fd() const { return stdout_fd_; }
  // Closes this process's end of the child's standard input or output.
  void CloseStdin();
  void CloseStdout();

  // Reads the child's standard output (a pipe) to its end, within `bound`.
  [[nodiscard]] std::string ReadStdout(milliseconds bound = kBound);
  // Reads the child's standard output (a pipe) up to the end of the first
  // line not read yet, within `bound`; the line without its line feed.
  [[nodiscard]] std::string ReadStdoutLine(milliseconds bound = kBound);

  // Waits for the child's end within `bound`: its exit status, 128 + the
  // signal that ended it, or -1 when it is still running.
  int Wait(milliseconds bound = kBound);

  // Whether the child is still running.
  [[nodiscard]] bool Running() const;

  // Asks the child to end (SIGTERM); ends it (SIGKILL) if it is still there
  // after `bound`; reaps it.
  void Stop(milliseconds bound);

  // Ends the child at once (SIGKILL), reaps it and closes this process's
  // ends of its pipes.
  void Kill();

 private:
  // Waits up to `bound` for the child's standard output to have bytes;
  // false at its end, on failure or when the bound passed.
  bool StdoutReadable(Clock::time_point until);

  pid_t pid_ = -1;
  int error_ = 0;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  Clock::time_point started_at_;
};

// Figures of a running process, read from /proc; -1 for what cannot be
// read.
struct ProcessFigures {
  long rss_kib = -1;        // VmRSS
  long peak_rss_kib = -1;   // VmHWM
  int threads = -1;         // Threads
  int fds = -1;             // entries of /proc/<pid>/fd
  double cpu_seconds = -1;  // user + system processor time of all its threads so far
};
[[nodiscard]] ProcessFigures FiguresOf(pid_t pid);

// What the open descriptors of process `pid` refer to, one per line.
[[nodiscard]] std::string DescribeFds(pid_t pid);

// The path of an executable: the environment variable `variable` when it is
// set and not empty (to run against another build), else `built`.
[[nodiscard]] std::string ExecutableFromEnv(const char* variable, const char* built);

// The result of running a program to its end.
struct RunResult {
  int status = -1;  // -1: it did not end within the bound (it was killed)
  std::string out;
};

// Runs `argv` to its end within `bound` with `env` set in its environment,
// collecting its standard output.
RunResult RunBounded(const std::vector<std::string>& argv, milliseconds bound = kBound,
                     const std::vector<std::string>& env = {});

}  // namespace testsupport

#endif  // TESTSUPPORT_PROCESS_H_
