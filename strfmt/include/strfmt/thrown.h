// The text of a thrown value: one rule for every place that writes a fault
// (the printer's "(PANIC=...)", the print family's "%!v(PANIC=...)", fault
// reports).
#ifndef STRFMT_THROWN_H_
#define STRFMT_THROWN_H_

#include <exception>
#include <optional>
#include <string>

namespace strfmt {

// The text of the value that `fault` holds:
//   - std::exception and types derived from it (also thrown by pointer):
//     what(); a reflect::error: its Error text;
//   - std::string, std::string_view, const char* and char*: the text itself;
//   - bool: "true" or "false"; char and char8_t: that one character; other
//     integers and character types: their decimal value; float and double:
//     as %v writes them ("2.5", "1e+21"); long double: the shortest text that
//     reads back the same value;
//   - a null pointer: "<nil>"; another pointer: its address as "0x" and
//     lower-case hexadecimal digits;
//   - a value of a type that has been reflected in this process, or that is
//     declared with REFLECT_* and has an Error or String method: as %v writes
//     it (its Error text, else its String text, else its fields: "{1 x}");
//   - anything else: "exception of type " and the type's qualified C++ name.
// No text (nullopt) for a fault that carries no value: an empty `fault`, a
// thrown nullptr, an empty reflect::error. A value whose own method throws
// while its text is made is named by its type instead.
std::optional<std::string> ThrownText(const std::exception_ptr& fault);

// The address of the object that `fault` holds (null for an empty one): the
// C++ runtime keeps exactly that address as the whole of a
// std::exception_ptr.
void* ThrownObject(const std::exception_ptr& fault);

}  // namespace strfmt

#endif  // STRFMT_THROWN_H_
