// Fault reports from exceptions.
#include "fault/fault.h"

#include <cxxabi.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "fault/internal/capture.h"
#include "fault/internal/symbols.h"
#include "strfmt/thrown.h"

namespace fault {
namespace {

constexpr std::string_view kNil = "<nil>";

// The four text types that errorTypeName names "string".
bool IsText(const std::type_info& type) {
  return type == typeid(std::string) || type == typeid(std::string_view) ||
         type == typeid(const char*) || type == typeid(char*);
}

}  // namespace

FaultReport Report(const std::exception_ptr& fault) {
  FaultReport report;
  // The message is set before the empty check, so an empty fault still gets "<nil>".
  report.message = strfmt::ThrownText(fault).value_or(std::string(kNil));
  if (!fault) return report;
  const void* object = strfmt::ThrownObject(fault);
  const std::type_info* thrown = nullptr;
  // Rethrows to learn the types. __cxa_current_exception_type gives the thrown static type, which
  // is the key of the capture record together with the object's address.
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& exception) {
    thrown = abi::__cxa_current_exception_type();
    report.type = errorTypeName(typeid(exception));
  } catch (const std::exception* exception) {
    thrown = abi::__cxa_current_exception_type();
    // A null exception pointer falls back to the thrown type itself.
    report.type = errorTypeName(exception != nullptr ? typeid(*exception) : *thrown);
  } catch (...) {
    thrown = abi::__cxa_current_exception_type();
    if (thrown != nullptr) report.type = errorTypeName(*thrown);
  }
  internal::StackCapture stack;
  // Frames are filled only when a record matches both the address and the type; otherwise they
  // stay empty.
  if (thrown != nullptr && internal::FindThrowCapture(object, *thrown, &stack)) {
    report.frames = internal::SymbolizeStack(stack);
  }
  return report;
}

std::string errorTypeName(const std::type_info& type) {
  if (IsText(type)) return "string";
  if (type == typeid(std::nullptr_t)) return "nullptr_t";
  const std::type_info* named = &type;
  // A pointer is named by its pointee, so a pointer to a string type also gives "string".
  if (const auto* pointer = dynamic_cast<const abi::__pointer_type_info*>(&type)) {
    named = pointer->__pointee;
    if (*named == typeid(std::string) || *named == typeid(std::string_view)) return "string";
  }
  // A pointee that is itself a pointer or a member pointer (both are __pbase_type_info), or a
  // function, has no name.
  if (dynamic_cast<const abi::__pbase_type_info*>(named) != nullptr ||
      dynamic_cast<const abi::__function_type_info*>(named) != nullptr) {
    return {};  // pointers (to pointers, to members) and functions have no name
  }
  return internal::LastScope(internal::DemangleTypeName(named->name()));
}

}  // namespace fault
