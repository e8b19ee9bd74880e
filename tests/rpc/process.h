// Child processes for end-to-end tests: the echo server and the Go client.
#ifndef TESTS_RPC_PROCESS_H_
#define TESTS_RPC_PROCESS_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace rpctest {

// Reads `fd` to its end.
inline std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return out;
    }
  }
}

// Starts `argv`; its stdin and stdout are pipes when the fds are given, its
// stderr goes to `stderr_path` when not empty. Returns the pid or -1.
inline pid_t Spawn(const std::vector<std::string>& argv, int* stdin_fd, int* stdout_fd,
                   const std::string& stderr_path) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if (stdin_fd != nullptr && ::pipe2(in, O_CLOEXEC) != 0) return -1;
  if (stdout_fd != nullptr && ::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd != nullptr) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (stdout_fd != nullptr) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (!stderr_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (stdin_fd != nullptr) {
    ::close(in[0]);
    *stdin_fd = in[1];
  }
  if (stdout_fd != nullptr) {
    ::close(out[1]);
    *stdout_fd = out[0];
  }
  return rc == 0 ? pid : -1;
}

// Waits for `pid`; returns its exit status, or 128 + signal.
inline int Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The result of running a program to its end.
struct Run {
  int status = -1;
  std::string out;
};

// Runs `argv` to its end, collecting its standard output.
inline Run RunProgram(const std::vector<std::string>& argv) {
  Run r;
  int out_fd = -1;
  pid_t pid = Spawn(argv, nullptr, &out_fd, "");
  if (pid < 0) return r;
  r.out = ReadAll(out_fd);
  ::close(out_fd);
  r.status = Wait(pid);
  return r;
}

// A path for a scratch file, unique to this process.
inline std::string ScratchPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/kd-rpc-" + std::to_string(::getpid()) +
         "-" + name;
}

}  // namespace rpctest

#endif  // TESTS_RPC_PROCESS_H_
