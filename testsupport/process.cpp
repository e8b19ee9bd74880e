/*
 * Starts child processes with posix_spawn and keeps, in a Child, the pid and this process's ends
 * of the stdin and stdout pipes. Start builds the child's environment and file actions, spawns,
 * and closes the child's pipe ends here. ReadStdout and ReadStdoutLine poll the stdout pipe
 * against a deadline, and Wait polls waitpid without blocking. Once Wait has reaped the child it
 * sets pid_ to -1; until then, Kill (also run by the destructor and before a move-assignment)
 * sends SIGKILL and blocks to reap it. FiguresOf and DescribeFds read /proc, and RunBounded chains
 * Start, ReadStdout and Wait under one deadline.
 */
#include "testsupport/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

// POSIX leaves the declaration of environ to the program; ChildEnvironment walks it.
extern char** environ;

namespace testsupport {
namespace {

// The name of an environment entry "NAME=value".
std::string_view NameOf(std::string_view entry) {
  // An entry without '=' gives npos here, so the whole entry is its name.
  return entry.substr(0, entry.find('='));
}

// This process's environment with `spawn`'s changes.
std::vector<std::string> ChildEnvironment(const Spawn& spawn) {
  // An inherited entry is dropped when its name is unset or set anew, so each name appears once:
  // PATH=/bin with env {"PATH=/x"} leaves only PATH=/x, appended at the end.
  auto changed = [&](std::string_view name) {
    return std::find(spawn.unset.begin(), spawn.unset.end(), name) != spawn.unset.end() ||
           std::any_of(spawn.env.begin(), spawn.env.end(),
                       [&](const std::string& e) { return NameOf(e) == name; });
  };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!changed(NameOf(*e))) env.emplace_back(*e);
  }
  env.insert(env.end(), spawn.env.begin(), spawn.env.end());
  return env;
}

// Sends descriptor `fd` of the child where `r` says; `pipe_end` is the
// child's end of the stream's pipe.
void AddRedirect(posix_spawn_file_actions_t* actions, int fd, const Redirect& r, int pipe_end) {
  // Standard input is opened read-only; an output is created with mode 0644 or truncated.
  const int flags = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
  switch (r.kind) {
    case Redirect::kInherit:
      break;
    case Redirect::kFile:
      posix_spawn_file_actions_addopen(actions, fd, r.path.c_str(), flags, 0644);
      break;
    case Redirect::kPipe:
      posix_spawn_file_actions_adddup2(actions, pipe_end, fd);
      break;
    case Redirect::kNull:
      // /dev/null is opened in the stream's direction only, without creating or truncating.
      posix_spawn_file_actions_addopen(actions, fd, "/dev/null", flags & ~(O_CREAT | O_TRUNC), 0);
      break;
    case Redirect::kClosed:
      posix_spawn_file_actions_addclose(actions, fd);
      break;
  }
}

// Leaves fd at -1, so a second call does nothing; Kill, Wait and CloseStdin rely on this.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// The moved-from Child is left with pid -1 and no descriptors, so its destructor kills and closes
// nothing.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      error_(other.error_),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      started_at_(other.started_at_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child this object held is killed and reaped before it is replaced.
    Kill();
    pid_ = std::exchange(other.pid_, -1);
    error_ = other.error_;
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    started_at_ = other.started_at_;
  }
  return *this;
}

Child Child::Start(const Spawn& spawn) {
  Child child;
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  // With O_CLOEXEC only the copies dup2 puts on descriptors 0 and 1 reach the exec'd program,
  // because dup2 clears that flag on the new descriptor.
  if ((spawn.in.kind == Redirect::kPipe && ::pipe2(in, O_CLOEXEC) != 0) ||
      (spawn.out.kind == Redirect::kPipe && ::pipe2(out, O_CLOEXEC) != 0)) {
    child.error_ = errno;
    CloseFd(in[0]);
    CloseFd(in[1]);
    return child;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  AddRedirect(&actions, STDIN_FILENO, spawn.in, in[0]);
  AddRedirect(&actions, STDOUT_FILENO, spawn.out, out[1]);
  AddRedirect(&actions, STDERR_FILENO, spawn.err, -1);
  // envp points into env, which must outlive the posix_spawn call.
  std::vector<std::string> env = ChildEnvironment(spawn);
  std::vector<char*> envp;
  for (std::string& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& a : spawn.argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  child.started_at_ = Clock::now();
  // posix_spawn does not search PATH, so argv[0] must be a path.
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child's pipe ends are closed here so that the stdout pipe reaches its end once the child
  // side closes its copy.
  CloseFd(in[0]);
  CloseFd(out[1]);
  if (rc != 0) {
    child.error_ = rc;
    CloseFd(in[1]);
    CloseFd(out[0]);
    return child;
  }
  child.pid_ = pid;
  child.stdin_fd_ = in[1];
  child.stdout_fd_ = out[0];
  return child;
}

void Child::CloseStdin() {
  CloseFd(stdin_fd_);
}

void Child::CloseStdout() {
  CloseFd(stdout_fd_);
}

bool Child::StdoutReadable(Clock::time_point until) {
  for (;;) {
    pollfd p{stdout_fd_, POLLIN, 0};
    // The timeout is what is left until `until`, so retries after EINTR keep the one deadline.
    const int rc = ::poll(&p, 1, static_cast<int>(Left(until).count()));
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

std::string Child::ReadStdout(milliseconds bound) {
  std::string out;
  const auto until = Clock::now() + bound;
  while (stdout_fd_ >= 0 && StdoutReadable(until)) {
    char buf[65536];
    const ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // read returns 0 at the end of the pipe, which ends the loop.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string Child::ReadStdoutLine(milliseconds bound) {
  std::string line;
  const auto until = Clock::now() + bound;
  while (stdout_fd_ >= 0 && StdoutReadable(until)) {
    char c;
    // One byte at a time, so nothing past the line feed is taken from the pipe; the next call
    // finds it still there.
    const ssize_t n = ::read(stdout_fd_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  return line;
}

int Child::Wait(milliseconds bound) {
  if (pid_ <= 0) return -1;
  const auto until = Clock::now() + bound;
  for (;;) {
    int status = 0;
    // WNOHANG, repeated every 2 ms until the bound; exit(3) gives 3, and SIGKILL (signal 9) gives
    // 137.
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      CloseStdout();
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Any other failure returns -1 and leaves pid_ set.
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= until) return -1;
    std::this_thread::sleep_for(milliseconds(2));
  }
}

bool Child::Running() const {
  if (pid_ <= 0) return false;
  siginfo_t info{};
  // WNOWAIT leaves an ended child unreaped, so a later Wait still gets its status; si_pid stays 0
  // while it runs.
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

void Child::Stop(milliseconds bound) {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Wait reaps the child when it ends in time; otherwise Kill ends it and blocks until it is
  // reaped.
  if (Wait(bound) < 0) Kill();
}

void Child::Kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  // The pipes are closed even when the child was never started or was already waited for.
  CloseStdin();
  CloseStdout();
}

ProcessFigures FiguresOf(pid_t pid) {
  ProcessFigures f;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    // A line such as "VmRSS:  1234 kB" gives the key, then the number; the unit is not read.
    if (key == "VmRSS:") in >> f.rss_kib;
    if (key == "VmHWM:") in >> f.peak_rss_kib;
    if (key == "Threads:") in >> f.threads;
  }
  // /proc/<pid>/stat: the name in parentheses (which may hold spaces),
  // then the fields from the third on; user and system time are the 14th
  // and 15th, in clock ticks.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (std::getline(stat, line)) {
    // The last ')' is searched because the name itself may hold ')'.
    const std::size_t close = line.rfind(')');
    if (close != std::string::npos) {
      std::istringstream in(line.substr(close + 1));
      std::string field;
      // Skips fields 3 to 13, so the next two reads are fields 14 and 15: 250 plus 50 ticks at 100
      // ticks per second give 3.0 seconds.
      for (int i = 3; i < 14 && in >> field; ++i) {
      }
      unsigned long long utime = 0;
      unsigned long long stime = 0;
      if (in >> utime >> stime) {
        f.cpu_seconds =
            static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
      }
    }
  }
  std::error_code ec;
  int fds = 0;
  // The error_code overloads turn a process that is gone into -1 instead of an exception.
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    ++fds;
  }
  if (!ec) f.fds = fds;
  return f;
}

std::string DescribeFds(pid_t pid) {
  std::string out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    // A link that cannot be read gives an empty target, as in "3 -> ".
    out += it->path().filename().string() + " -> " +
           std::filesystem::read_symlink(it->path(), link_ec).string() + "\n";
  }
  return out;
}

std::string ExecutableFromEnv(const char* variable, const char* built) {
  const char* v = std::getenv(variable);
  // An empty value counts as unset.
  return v != nullptr && *v != '\0' ? v : built;
}

RunResult RunBounded(const std::vector<std::string>& argv, milliseconds bound,
                     const std::vector<std::string>& env) {
  RunResult r;
  // Standard output is piped, while standard input and error are inherited.
  Child child = Child::Start(argv, env, {Redirect::kPipe, {}}, {});
  // A start that fails leaves status -1 and an empty output.
  if (!child.ok()) return r;
  const auto until = Clock::now() + bound;
  r.out = child.ReadStdout(bound);
  // Waiting gets only what the read left of the bound; a child still running then is killed by the
  // Child's destructor and the status stays -1.
  r.status = child.Wait(Left(until));
  return r;
}

}  // namespace testsupport
