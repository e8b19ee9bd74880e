// The module-level print operations under Config.
#include <string>
#include <vector>

#include "blurt/internal/common.h"

namespace blurt {

std::vector<Formatter> convertArgs(std::span<const strfmt::Arg> a) {
  return Config.convertArgs(a);
}

std::string Vsprintf(std::string_view format, std::span<const strfmt::Arg> a) {
  return Config.Vsprintf(format, a);
}

}  // namespace blurt
