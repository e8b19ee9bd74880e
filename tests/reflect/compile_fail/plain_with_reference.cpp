// A plain struct with a reference member.
// expect: has reference members
#include "reflect/reflect.h"

namespace shop {
struct Ref {
  int A = 0;
  const int& R;
};
}  // namespace shop

const reflect::Type* t = reflect::TypeOf<shop::Ref>();
