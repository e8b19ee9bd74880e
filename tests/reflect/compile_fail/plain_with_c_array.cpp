// A plain struct with a C array member among others.
// expect: has C array members.*std::array
#include <map>
#include <string>

#include "reflect/reflect.h"

namespace shop {
struct Shelf {
  std::string Name;
  std::map<std::string, int> Stock;
  char Code[4];
  int Rows[2][3];
  double Width = 0;
};
}  // namespace shop

const reflect::Type* t = reflect::TypeOf<shop::Shelf>();
