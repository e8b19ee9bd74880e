// Fault reports from exceptions.
#include "fault/fault.h"

#include <cxxabi.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fault/internal/capture.h"
#include "fault/internal/symbols.h"

namespace fault {
namespace {

constexpr std::string_view kNil = "<nil>";

// The thrown object that `fault` refers to. The C++ runtime keeps exactly the
// address of the thrown object as the whole of a std::exception_ptr; it is the
// address that the throw hook saw.
const void* ThrownObject(const std::exception_ptr& fault) {
  static_assert(sizeof(std::exception_ptr) == sizeof(void*),
                "std::exception_ptr is expected to hold just the thrown object's address");
  const void* object = nullptr;
  std::memcpy(&object, static_cast<const void*>(&fault), sizeof object);
  return object;
}

template <typename T, typename... Base>
std::string NumberText(T value, Base... base) {
  char text[128];
  auto [end, error] = std::to_chars(text, text + sizeof text, value, base...);
  if (error != std::errc()) return {};
  return std::string(text, end);
}

template <typename... Ts>
struct NumberTypes {};

using PlainNumbers =
    NumberTypes<signed char, unsigned char, short, unsigned short, int, unsigned, long,
                unsigned long, long long, unsigned long long, float, double, long double>;

// Sets `*text` to the decimal text of the number at `object` when `type` is
// one of the types of `list`.
template <typename... Numbers>
bool NumberMessage(NumberTypes<Numbers...> /*list*/, const std::type_info& type, const void* object,
                   std::string* text) {
  return ((type == typeid(Numbers) &&
           (*text = NumberText(*static_cast<const Numbers*>(object)), true)) ||
          ...);
}

bool IsText(const std::type_info& type) {
  return type == typeid(std::string) || type == typeid(std::string_view) ||
         type == typeid(const char*) || type == typeid(char*);
}

std::string PointerText(const void* pointer) {
  if (pointer == nullptr) return std::string(kNil);
  return "0x" + NumberText(reinterpret_cast<std::uintptr_t>(pointer), 16);
}

// The default text form of a thrown object that is not a std::exception.
std::string DefaultText(const std::type_info& type, const void* object) {
  if (type == typeid(std::string)) return *static_cast<const std::string*>(object);
  if (type == typeid(std::string_view)) {
    return std::string(*static_cast<const std::string_view*>(object));
  }
  if (type == typeid(const char*) || type == typeid(char*)) {
    const char* text = *static_cast<const char* const*>(object);
    return text == nullptr ? std::string(kNil) : std::string(text);
  }
  if (type == typeid(bool)) return *static_cast<const bool*>(object) ? "true" : "false";
  if (type == typeid(char)) return std::string(1, *static_cast<const char*>(object));
  if (type == typeid(char8_t)) {
    return std::string(1, static_cast<char>(*static_cast<const char8_t*>(object)));
  }
  if (type == typeid(wchar_t)) {
    return NumberText(static_cast<std::uint32_t>(*static_cast<const wchar_t*>(object)));
  }
  if (type == typeid(char16_t)) return NumberText(*static_cast<const char16_t*>(object) + 0U);
  if (type == typeid(char32_t)) return NumberText(*static_cast<const char32_t*>(object) + 0U);
  if (type == typeid(std::nullptr_t)) return std::string(kNil);
  if (std::string text; NumberMessage(PlainNumbers{}, type, object, &text)) return text;
  if (dynamic_cast<const abi::__pointer_type_info*>(&type) != nullptr) {
    return PointerText(*static_cast<const void* const*>(object));
  }
  return "exception of type " + internal::DemangleTypeName(type.name());
}

}  // namespace

FaultReport Report(const std::exception_ptr& fault) {
  FaultReport report;
  if (!fault) {
    report.message = kNil;
    return report;
  }
  const void* object = ThrownObject(fault);
  const std::type_info* thrown = nullptr;
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& exception) {
    thrown = abi::__cxa_current_exception_type();
    report.message = exception.what();
    report.type = errorTypeName(typeid(exception));
  } catch (const std::exception* exception) {
    thrown = abi::__cxa_current_exception_type();
    if (exception != nullptr) {
      report.message = exception->what();
      report.type = errorTypeName(typeid(*exception));
    } else {
      report.message = kNil;
      report.type = errorTypeName(*thrown);
    }
  } catch (...) {
    thrown = abi::__cxa_current_exception_type();
    if (thrown != nullptr) {
      report.message = DefaultText(*thrown, object);
      report.type = errorTypeName(*thrown);
    }
  }
  internal::StackCapture stack;
  if (thrown != nullptr && internal::FindThrowCapture(object, *thrown, &stack)) {
    report.frames = internal::SymbolizeStack(stack);
  }
  return report;
}

std::string errorTypeName(const std::type_info& type) {
  if (IsText(type)) return "string";
  if (type == typeid(std::nullptr_t)) return "nullptr_t";
  const std::type_info* named = &type;
  if (const auto* pointer = dynamic_cast<const abi::__pointer_type_info*>(&type)) {
    named = pointer->__pointee;
    if (*named == typeid(std::string) || *named == typeid(std::string_view)) return "string";
  }
  if (dynamic_cast<const abi::__pbase_type_info*>(named) != nullptr ||
      dynamic_cast<const abi::__function_type_info*>(named) != nullptr) {
    return {};  // pointers (to pointers, to members) and functions have no name
  }
  return internal::LastScope(internal::DemangleTypeName(named->name()));
}

}  // namespace fault
