// Printing values through their own Error or String methods, and the faults
// raised inside them.
#include <exception>
#include <optional>
#include <string>

#include "blurt/internal/common.h"
#include "strfmt/thrown.h"

namespace blurt::internal {

void catchPanic(Writer& w, const std::exception_ptr& e) {
  std::optional<std::string> text = strfmt::ThrownText(e);
  if (!text) return;
  w.Write(panicBytes);
  w.Write(*text);
  w.Write(closeParenBytes);
}

namespace {

// Writes the text of a print method, `text()`, as handleMethods does: alone,
// or between parentheses when the walk goes on (ContinueOnMethod). True when
// the value is completely printed.
template <class Text>
bool writeMethodText(const ConfigState& cs, Writer& w, Text text) {
  try {
    if (!cs.ContinueOnMethod) {
      w.Write(text());
      return true;
    }
    w.Write(openParenBytes);
    w.Write(text());
    w.Write(closeParenBytes);
    w.Write(spaceBytes);
    return false;
  } catch (...) {
    catchPanic(w, std::current_exception());
    return false;
  }
}

}  // namespace

bool handleMethods(const ConfigState& cs, Writer& w, reflect::Value v, std::string* scratch) {
  // Most types declare neither method, for values nor for references: then
  // there is nothing to look up.
  const reflect::Type* t = v.type();
  if (withoutPrintMethods(t)) return false;
  // A type whose only print method is a value String method (a time point):
  // every way below of reaching the method calls that one on the value's
  // storage, so it is called directly.
  const reflect::TypeOps& ops = t->ops();
  if (ops.string_value != nullptr && ops.error_value == nullptr && ops.error_ref == nullptr) {
    if (ops.string_append != nullptr && scratch != nullptr) {
      return writeMethodText(cs, w, [&]() -> std::string_view {
        scratch->clear();
        ops.string_append(v.storage(), *scratch);
        return *scratch;
      });
    }
    return writeMethodText(cs, w, [&] { return ops.string_value(v.storage()); });
  }
  reflect::Value keep1, keep2;
  if (!v.CanInterface()) v = unsafeReflectValue(v, keep1);
  if (!cs.DisablePointerMethods && !v.CanAddr()) v = unsafeReflectValue(v, keep2);
  if (v.CanAddr()) v = v.Addr();
  reflect::AnyRef d = v.Interface();
  if (!d) return false;
  reflect::Method m;
  if (reflect::HasMethod(d, reflect::Method::Error)) {
    m = reflect::Method::Error;
  } else if (reflect::HasMethod(d, reflect::Method::String)) {
    m = reflect::Method::String;
  } else {
    return false;
  }
  return writeMethodText(cs, w, [&] { return reflect::CallMethod(d, m); });
}

}  // namespace blurt::internal
