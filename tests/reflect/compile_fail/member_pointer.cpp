// A pointer to a data member, which has no address of its own to show.
// expect: does not print pointers to members: dump the member they designate in an object
#include "reflect/reflect.h"

namespace app {
struct Point {
  int X = 0;
  int Y = 0;
};
}  // namespace app

const reflect::Type* t = reflect::TypeOf<int app::Point::*>();
