// A lambda's closure: its captures have no names to print.
// expect: does not print lambdas: dump a std::function made from one, or what it captures
#include "reflect/reflect.h"

inline const reflect::Type* Describe() {
  int n = 1;
  auto add = [n](int x) { return x + n; };
  return reflect::TypeOf<decltype(add)>();
}
