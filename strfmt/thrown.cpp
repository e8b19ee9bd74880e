// The text of a thrown value.
#include "strfmt/thrown.h"

#include <cxxabi.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <typeinfo>

#include "reflect/reflect.h"
#include "strfmt/strfmt.h"
#include "strfmt/text.h"

namespace strfmt {
namespace {

// Text for null pointers and null strings.
constexpr std::string_view kNil = "<nil>";

template <typename T>
std::string NumberText(T value, int base = 10) {
  // On a to_chars error the text is empty; integers take the base, the other types use the
  // shortest form and ignore it.
  char text[128];
  std::to_chars_result r;
  if constexpr (std::is_integral_v<T>) {
    r = std::to_chars(text, text + sizeof text, value, base);
  } else {
    r = std::to_chars(text, text + sizeof text, value);
  }
  if (r.ec != std::errc()) return {};
  return std::string(text, r.ptr);
}

template <typename... Ts>
struct NumberTypes {};

using Integers = NumberTypes<signed char, unsigned char, short, unsigned short, int, unsigned, long,
                             unsigned long, long long, unsigned long long, long double>;

// Sets `*text` to the decimal text of the number at `object` when `type` is
// one of the types of `list`.
template <typename... Numbers>
bool NumberMessage(NumberTypes<Numbers...> /*list*/, const std::type_info& type, const void* object,
                   std::string* text) {
  // The fold over || stops at the first type_info that matches; the comma expression makes the
  // assignment count as true. The list also holds long double, formatted through the non-integral
  // branch.
  return ((type == typeid(Numbers) &&
           (*text = NumberText(*static_cast<const Numbers*>(object)), true)) ||
          ...);
}

std::string Demangled(const std::type_info& type) {
  int status = 0;
  // Falls back to the raw mangled name when demangling fails; free handles the null result of a
  // failed call.
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string text = status == 0 && name != nullptr ? name : type.name();
  std::free(name);
  return text;
}

// How deep texts of thrown values are being made on this thread: a method
// that throws while its value's text is made is not asked again.
thread_local int nesting = 0;

// The text of a value of a reflected or described type; nullopt when the
// type is neither.
std::optional<std::string> ReflectedText(const std::type_info& type, void* object) {
  // Only two nested levels proceed; the Leave guard lowers the count on every exit, including an
  // exception thrown by Vsprintf.
  if (nesting > 1) return std::nullopt;
  ++nesting;
  struct Leave {
    ~Leave() { --nesting; }
  } leave;
  // A value of a reflected type is printed as %v would print it, through an Arg holding a
  // reference to the object.
  if (const reflect::Type* t = reflect::FindType(type); t != nullptr && !t->Direct()) {
    const Arg arg(reflect::AnyRef{t, object});
    return Vsprintf("%v", std::span<const Arg>(&arg, 1));
  }
  if (reflect::MethodText text = reflect::FindMethodText(type); text != nullptr) {
    try {
      // A method that throws yields no text, so the caller falls back to the type name.
      return text(object);
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> ValueText(const std::type_info& type, void* object) {
  // `object` points at the thrown object and `type` is its exact type, so each test matches one
  // type only.
  if (type == typeid(std::string)) return *static_cast<const std::string*>(object);
  if (type == typeid(std::string_view)) {
    return std::string(*static_cast<const std::string_view*>(object));
  }
  if (type == typeid(const char*) || type == typeid(char*)) {
    const char* text = *static_cast<const char* const*>(object);
    return text == nullptr ? std::string(kNil) : std::string(text);
  }
  // A thrown nullptr has no text, as if nothing had been thrown.
  if (type == typeid(std::nullptr_t)) return std::nullopt;
  if (type == typeid(bool)) return *static_cast<const bool*>(object) ? "true" : "false";
  if (type == typeid(char)) return std::string(1, *static_cast<const char*>(object));
  if (type == typeid(char8_t)) {
    return std::string(1, static_cast<char>(*static_cast<const char8_t*>(object)));
  }
  // Wide characters are shown by their numeric code, not as text.
  if (type == typeid(wchar_t)) {
    return NumberText(static_cast<std::uint32_t>(*static_cast<const wchar_t*>(object)));
  }
  if (type == typeid(char16_t)) return NumberText(*static_cast<const char16_t*>(object) + 0U);
  if (type == typeid(char32_t)) return NumberText(*static_cast<const char32_t*>(object) + 0U);
  if (type == typeid(float)) {
    return FormatFloat(*static_cast<const float*>(object), 'g', -1, 32);
  }
  if (type == typeid(double)) {
    return FormatFloat(*static_cast<const double*>(object), 'g', -1, 64);
  }
  if (std::string text; NumberMessage(Integers{}, type, object, &text)) return text;
  // Any pointer type not matched above is recognised by its Itanium ABI type info and shown as a
  // hex address, or <nil> when null.
  if (dynamic_cast<const abi::__pointer_type_info*>(&type) != nullptr) {
    const void* pointer = *static_cast<const void* const*>(object);
    if (pointer == nullptr) return std::string(kNil);
    return "0x" + NumberText(reinterpret_cast<std::uintptr_t>(pointer), 16);
  }
  if (std::optional<std::string> text = ReflectedText(type, object)) return text;
  // The final fallback names the type, e.g. "exception of type Foo".
  return "exception of type " + Demangled(type);
}

}  // namespace

void* ThrownObject(const std::exception_ptr& fault) {
  static_assert(sizeof(std::exception_ptr) == sizeof(void*),
                "std::exception_ptr is expected to hold just the thrown object's address");
  void* object = nullptr;
  // Reads the single pointer word the exception_ptr holds and takes it as the address of the
  // thrown object; the static_assert checks the size this relies on.
  std::memcpy(&object, static_cast<const void*>(&fault), sizeof object);
  return object;
}

std::optional<std::string> ThrownText(const std::exception_ptr& fault) {
  // An empty exception_ptr has no text.
  if (!fault) return std::nullopt;
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (std::nullptr_t) {
    // Caught before the pointer handler below, which would take it too.
    return std::nullopt;
  } catch (const std::exception* e) {
    // A thrown null std::exception pointer prints as <nil>.
    if (e == nullptr) return std::string(kNil);
    return std::string(e->what());
  } catch (const reflect::error& e) {
    // An error value that tests false has no text; an Error() that throws falls back to the type
    // name.
    if (!e) return std::nullopt;
    try {
      return e.Error();
    } catch (...) {
      return "exception of type " + Demangled(typeid(reflect::error));
    }
  } catch (...) {
    // Inside this handler the ABI reports the type of the exception being handled, and
    // ThrownObject supplies its address for ValueText.
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) return std::nullopt;
    return ValueText(*type, ThrownObject(fault));
  }
}

}  // namespace strfmt
