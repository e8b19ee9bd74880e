// A time point of the steady clock.
// expect: prints time points of std::chrono::system_clock only
#include <chrono>

#include "reflect/reflect.h"

const reflect::Type* t = reflect::TypeOf<std::chrono::steady_clock::time_point>();
