// The module-level print operation under Config, and the map key texts that
// BlurtKeys orders by.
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

namespace internal {

namespace {

// The "%#v" rendering of a map key under Config.
std::string blurtKeyText(reflect::AnyRef key) {
  return blurt::Sprintf("%#v", key);
}

}  // namespace

void installFormatter() {
  setBlurtKeyText(&blurtKeyText);
}

}  // namespace internal

}  // namespace blurt
