// Whether a dump is coloured: the mode, the terminal and the environment.
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "blurt/internal/common.h"

namespace blurt::internal {

namespace {

bool isSet(const char* name) {
  return std::getenv(name) != nullptr;
}

// Whether the environment lets Auto colour: not under AWS Lambda, whose
// logs keep escapes as text; not when the user asked for no colour
// (NO_COLOR with any value but the empty one); not on a terminal that
// shows none.
bool environmentAllowsColor() {
  if (isSet("AWS_LAMBDA_FUNCTION_NAME") || isSet("AWS_LAMBDA_RUNTIME_API") ||
      isSet("_LAMBDA_SERVER_PORT")) {
    return false;
  }
  if (const char* no = std::getenv("NO_COLOR"); no != nullptr && *no != '\0') return false;
  if (const char* term = std::getenv("TERM"); term != nullptr && std::string_view(term) == "dumb")
    return false;
  return true;
}

}  // namespace

bool colorsFor(ColorMode mode, int fd) {
  switch (mode) {
    case ColorMode::Always:
      return true;
    case ColorMode::Never:
      return false;
    case ColorMode::Auto:
      // The environment first: under Lambda, no system call at all.
      return fd >= 0 && environmentAllowsColor() && isatty(fd) == 1;
  }
  return false;
}

}  // namespace blurt::internal
