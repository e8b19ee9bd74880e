// A named class that does not say which type it derives from.
// expect: names the type it derives from: REFLECT_NAMED\(qual, Type, Base\)
#include <string>

#include "reflect/reflect.h"

namespace shop {
struct Label : std::string {};
REFLECT_NAMED(shop, Label)
}  // namespace shop

const reflect::Type* t = reflect::TypeOf<shop::Label>();
