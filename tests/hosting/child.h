// Child processes for the end-to-end tests, always stopped and reaped, and
// waited for within a bound.
#ifndef TESTS_HOSTING_CHILD_H_
#define TESTS_HOSTING_CHILD_H_

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace hostingtest {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long any single wait of the tests may take before it counts as hung.
inline constexpr milliseconds kBound{60000};

// Where a child's standard stream goes.
struct Redirect {
  enum Kind { kInherit, kFile, kPipe, kNull } kind = kInherit;
  std::string path;  // kFile
};

// A started child process; killed (SIGKILL) and reaped on destruction
// unless it was waited for.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), stdout_fd_(std::exchange(other.stdout_fd_, -1)) {}
  Child& operator=(Child&& other) noexcept {
    if (this != &other) {
      Kill();
      pid_ = std::exchange(other.pid_, -1);
      stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    }
    return *this;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { Kill(); }

  // Starts `argv` with `env` added to this process's environment.
  static Child Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const Redirect& out, const Redirect& err) {
    Child child;
    int pipe_fds[2] = {-1, -1};
    if (out.kind == Redirect::kPipe && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    AddRedirect(&actions, 1, out, pipe_fds[1]);
    AddRedirect(&actions, 2, err, -1);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e)
      env_strings.emplace_back(*e);
    for (const std::string& e : env)
      env_strings.push_back(e);
    std::vector<char*> envp;
    for (std::string& e : env_strings)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    if (rc != 0) {
      if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
      return child;
    }
    child.pid_ = pid;
    child.stdout_fd_ = pipe_fds[0];
    return child;
  }

  [[nodiscard]] bool ok() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  // The reading end of the child's standard output (Redirect::kPipe).
  [[nodiscard]] int stdout_fd() const { return stdout_fd_; }
  // Closes the reading end of the child's standard output.
  void CloseStdout() {
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
    stdout_fd_ = -1;
  }

  // Reads the child's standard output (a pipe) to its end, within `bound`.
  std::string ReadStdout(milliseconds bound = kBound) {
    std::string out;
    const auto until = Clock::now() + bound;
    while (stdout_fd_ >= 0 && Clock::now() < until) {
      pollfd p{stdout_fd_, POLLIN, 0};
      int left =
          static_cast<int>(std::chrono::duration_cast<milliseconds>(until - Clock::now()).count());
      int rc = ::poll(&p, 1, left > 0 ? left : 0);
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0) break;
      char buf[65536];
      ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

  // Waits for the child's end within `bound`: its exit status, 128 + the
  // signal that ended it, or -1 when it is still running.
  int Wait(milliseconds bound = kBound) {
    if (pid_ <= 0) return -1;
    const auto until = Clock::now() + bound;
    for (;;) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        CloseStdout();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (r < 0 && errno != EINTR) return -1;
      if (Clock::now() >= until) return -1;
      std::this_thread::sleep_for(milliseconds(2));
    }
  }

  // Whether the child is still running.
  [[nodiscard]] bool Running() const {
    if (pid_ <= 0) return false;
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }

  // Ends the child at once (SIGKILL) and reaps it.
  void Kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    CloseStdout();
  }

 private:
  static void AddRedirect(posix_spawn_file_actions_t* actions, int fd, const Redirect& r,
                          int pipe_write) {
    switch (r.kind) {
      case Redirect::kInherit:
        break;
      case Redirect::kFile:
        posix_spawn_file_actions_addopen(actions, fd, r.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        break;
      case Redirect::kPipe:
        posix_spawn_file_actions_adddup2(actions, pipe_write, fd);
        break;
      case Redirect::kNull:
        posix_spawn_file_actions_addopen(actions, fd, "/dev/null", O_WRONLY, 0);
        break;
    }
  }

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
};

// The result of running a program to its end.
struct RunResult {
  int status = -1;  // -1: it did not end within the bound (it was killed)
  std::string out;
};

// Runs `argv` to its end within `bound`, collecting its standard output.
inline RunResult RunBounded(const std::vector<std::string>& argv, milliseconds bound = kBound,
                            const std::vector<std::string>& env = {}) {
  RunResult r;
  Child child = Child::Start(argv, env, {Redirect::kPipe, {}}, {});
  if (!child.ok()) return r;
  const auto until = Clock::now() + bound;
  r.out = child.ReadStdout(bound);
  auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
  r.status = child.Wait(left > milliseconds(0) ? left : milliseconds(0));
  return r;
}

// A loopback port that was free a moment ago.
inline std::uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
    port = ntohs(sa.sin_port);
  }
  ::close(fd);
  return port;
}

// The whole content of the file at `path` ("" when it cannot be read).
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A scratch file path unique to this process, removed on destruction.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr ? dir : "/tmp") + "/kd-hosting-" +
            std::to_string(::getpid()) + "-" + name;
  }
  ~ScratchFile() { std::remove(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  // Replaces the file's content.
  void Write(const std::string& content) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << content;
  }

 private:
  std::string path_;
};

}  // namespace hostingtest

#endif  // TESTS_HOSTING_CHILD_H_
