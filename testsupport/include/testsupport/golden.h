// Golden files: the exact output a test expects, kept in tests/golden/.
#ifndef TESTSUPPORT_GOLDEN_H_
#define TESTSUPPORT_GOLDEN_H_

#include <string>
#include <string_view>

#include "testsupport/files.h"

namespace testsupport {

// The content of the golden file `name` ("" when there is none).
[[nodiscard]] inline std::string ReadGolden(std::string_view name) {
  return ReadFile(SourcePath("tests/golden/" + std::string(name)));
}

}  // namespace testsupport

#endif  // TESTSUPPORT_GOLDEN_H_
