// A plain struct with a base class.
// expect: has a base class: describe it with REFLECT_RECORD
#include "reflect/reflect.h"

namespace shop {
struct Base {
  int A = 0;
};
struct Derived : Base {
  int B = 0;
};
}  // namespace shop

const reflect::Type* t = reflect::TypeOf<shop::Derived>();
