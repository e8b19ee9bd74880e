// One record, one dump: what a program that uses the printer compiles.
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
REFLECT_RECORD(shop, Item, (), (Name, Count, Raw))
}  // namespace shop

int main() {
  const shop::Item item{"tool", 3, {1, 2}};
  blurt::Dump(item);
}
