// A plain struct with bit-fields.
// expect: has bit-fields
#include "reflect/reflect.h"

namespace shop {
struct Flags {
  unsigned A : 3;
  unsigned B : 5;
  int C;
};
}  // namespace shop

const reflect::Type* t = reflect::TypeOf<shop::Flags>();
