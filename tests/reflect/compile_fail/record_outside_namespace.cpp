// A record described outside the namespace that declares it.
// expect: must stand in the namespace that declares Item
#include "reflect/reflect.h"

namespace shop {
struct Item {
  int Count = 0;
};
}  // namespace shop

using shop::Item;
REFLECT_RECORD(shop, Item, (), (Count))
