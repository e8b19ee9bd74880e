// The same values as a plain struct, without a declaration.
#include <blurt/blurt.h>

#include <cstdint>
#include <string>
#include <vector>

namespace shop {
struct Item {
  std::string Name;
  int Count = 0;
  std::vector<std::uint8_t> Raw;
};
}  // namespace shop

int main() {
  const shop::Item item{"tool", 3, {1, 2}};
  blurt::Dump(item);
}
