// A member that points to a class only declared.
// expect: incomplete type .*include the class's definition
#include "reflect/reflect.h"

namespace shop {
struct Supplier;
struct Item {
  Supplier* From = nullptr;
  int Count = 0;
};
}  // namespace shop

const reflect::Type* t = reflect::TypeOf<shop::Item>();
