#include "errno_text.h"

#include <cctype>
#include <cstring>

namespace rpc::internal {

std::string ErrnoText(int err) {
  char buf[256];
  // The GNU variant: returns the text, which may or may not be in `buf`.
  std::string text = ::strerror_r(err, buf, sizeof buf);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace rpc::internal
