// A weak pointer.
// expect: does not print std::weak_ptr: dump the std::shared_ptr that lock\(\) gives
#include <memory>

#include "reflect/reflect.h"

const reflect::Type* t = reflect::TypeOf<std::weak_ptr<int>>();
