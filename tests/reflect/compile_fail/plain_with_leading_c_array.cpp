// A plain struct whose first member is a C array of records.
// expect: has C array members.*std::array
#include "reflect/reflect.h"

namespace shop {
struct Point {
  int X;
  int Y;
};
struct Path {
  Point Points[2];
  int Count;
};
}  // namespace shop

const reflect::Type* t = reflect::TypeOf<shop::Path>();
