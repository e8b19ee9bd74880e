// A plain struct with a volatile member.
// expect: has volatile members, which blurt does not read
#include "reflect/reflect.h"

namespace shop {
struct Gauge {
  volatile int Level = 0;
  int Max = 0;
};
}  // namespace shop

const reflect::Type* t = reflect::TypeOf<shop::Gauge>();
