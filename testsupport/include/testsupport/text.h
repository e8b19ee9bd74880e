// Texts: program output taken apart.
#ifndef TESTSUPPORT_TEXT_H_
#define TESTSUPPORT_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The lines of `text`, each with its line feed (the last one without, when
// `text` does not end with a line feed); none for an empty text.
[[nodiscard]] inline std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

}  // namespace testsupport

#endif  // TESTSUPPORT_TEXT_H_
