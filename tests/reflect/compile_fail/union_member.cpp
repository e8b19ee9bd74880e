// A plain struct with a union member: which member is active is unknown.
// expect: cannot tell which member of a union is active: dump that member, or hold the value in a std::variant
#include "reflect/reflect.h"

namespace app {
union Number {
  int I;
  float F;
};
struct Reading {
  int Tag = 0;
  Number Value{};
};
}  // namespace app

const reflect::Type* t = reflect::TypeOf<app::Reading>();
