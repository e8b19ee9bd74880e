// A 128-bit integer.
// expect: does not print 128-bit integers
#include "reflect/reflect.h"

__extension__ typedef __int128 Big;
const reflect::Type* t = reflect::TypeOf<Big>();
