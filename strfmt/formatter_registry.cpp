// The types known to be Formatters: registered by the types themselves
// (RegisterFormatter, or an argument of the type), looked up for every value
// the printer meets.
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "printer.h"

namespace strfmt {
namespace {

struct Registry {
  std::atomic<bool> any{false};  // lets lookups skip the lock while empty
  std::shared_mutex mu;
  std::unordered_map<const reflect::Type*, internal::FormatterCast> casts;
};

// Never destroyed: a value may be printed from an exit handler or a static
// destructor, after the statics made before the registry are gone.
Registry& Formatters() {
  static Registry& r = *new Registry;
  return r;
}

}  // namespace

namespace internal {

void RegisterFormatter(const reflect::Type* type, Formatter* (*cast)(void*)) {
  Registry& r = Formatters();
  std::unique_lock lock(r.mu);
  r.casts.emplace(type, cast);
  r.any.store(true, std::memory_order_release);
}

FormatterCast FindFormatterCast(const reflect::Type* type) {
  Registry& r = Formatters();
  if (!r.any.load(std::memory_order_acquire)) return nullptr;
  std::shared_lock lock(r.mu);
  auto it = r.casts.find(type);
  return it == r.casts.end() ? nullptr : it->second;
}

}  // namespace internal
}  // namespace strfmt
