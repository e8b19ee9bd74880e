// A plain struct that holds a lock.
// expect: does not print std::mutex or other locks
#include <mutex>

#include "reflect/reflect.h"

namespace shop {
struct Shelf {
  std::mutex Guard;
  int Count = 0;
};
}  // namespace shop

const reflect::Type* t = reflect::TypeOf<shop::Shelf>();
