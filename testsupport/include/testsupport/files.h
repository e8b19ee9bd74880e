// Files: reading them whole, scratch files, and the project's own files.
#ifndef TESTSUPPORT_FILES_H_
#define TESTSUPPORT_FILES_H_

#include <string>
#include <string_view>

namespace testsupport {

// Reads the whole file at `path` ("-": standard input) into `out`; false,
// with errno set, when it cannot be read.
[[nodiscard]] bool ReadWhole(const std::string& path, std::string& out);

// The whole content of the file at `path` ("" when it cannot be read).
[[nodiscard]] std::string ReadFile(const std::string& path);

// The number of the first line of the file at `path` that contains
// `marker` (counting from 1); 0 when none does.
[[nodiscard]] int LineOf(const std::string& path, std::string_view marker);

// The path of `relative` inside the project's source tree.
[[nodiscard]] std::string SourcePath(std::string_view relative);

// A scratch file path unique to this process, under $TMPDIR (else /tmp);
// the file is removed on destruction.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& name);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  // Replaces the file's content.
  void Write(std::string_view content) const;
  // The file's content ("" when there is none).
  [[nodiscard]] std::string Read() const { return ReadFile(path_); }

 private:
  std::string path_;
};

}  // namespace testsupport

#endif  // TESTSUPPORT_FILES_H_
