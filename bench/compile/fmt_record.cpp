// The same values printed with {fmt}.
#include <fmt/format.h>
#include <fmt/ranges.h>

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
  fmt::print("{{Name: {:?}, Count: {}, Raw: {}}}\n", item.Name, item.Count, item.Raw);
}
