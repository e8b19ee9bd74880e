/*
 * File helpers for tests. ReadWhole reads a descriptor to its end, and ReadFile wraps it, giving
 * an empty string when reading fails. LineOf finds the line of a marker's first occurrence,
 * SourcePath joins a path onto KD_SOURCE_DIR, and ScratchFile names a temporary file per process
 * and name, removing it when destroyed.
 */
#include "testsupport/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace testsupport {

bool ReadWhole(const std::string& path, std::string& out) {
  // "-" reads standard input, which is read but never closed.
  const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read cut short by a signal is retried, not taken as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (fd != STDIN_FILENO) {
    // errno is kept across close so that the caller sees the error from the read.
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return ok;
}

std::string ReadFile(const std::string& path) {
  std::string out;
  if (!ReadWhole(path, out)) out.clear();
  return out;
}

int LineOf(const std::string& path, std::string_view marker) {
  const std::string text = ReadFile(path);
  const std::size_t at = text.find(marker);
  // 0 means the marker was not found, since lines count from 1.
  if (at == std::string::npos) return 0;
  int line = 1;
  for (std::size_t i = 0; i < at; ++i)
    line += text[i] == '\n' ? 1 : 0;
  return line;
}

std::string SourcePath(std::string_view relative) {
  return std::string(KD_SOURCE_DIR) + "/" + std::string(relative);
}

ScratchFile::ScratchFile(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  // The process id keeps scratch files of separate runs apart; the same name within one process
  // gives the same path.
  path_ = std::string(dir != nullptr ? dir : "/tmp") + "/kd-test-" + std::to_string(::getpid()) +
          "-" + name;
}

ScratchFile::~ScratchFile() {
  // Removal happens even if Write was never called; any failure is ignored.
  std::remove(path_.c_str());
}

void ScratchFile::Write(std::string_view content) const {
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace testsupport
