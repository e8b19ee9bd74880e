// Text in units wider than a byte.
// expect: prints text in UTF-8: dump std::wstring, std::u16string and std::u32string converted to a std::string or std::u8string
#include <string>

#include "reflect/reflect.h"

const reflect::Type* t = reflect::TypeOf<std::u16string>();
