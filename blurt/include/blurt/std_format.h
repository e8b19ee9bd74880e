// std::format support for the printer's inline formatters, where the
// standard library has <format> (not GCC 12's libstdc++, nor Debian 12's
// libc++ 14, which leaves it switched off; including this header there is
// harmless and adds nothing):
//
//   #include <blurt/std_format.h>
//   std::string s = std::format("{}", blurt::NewFormatter(value));  // "%v"
//   std::format("{:+}", f)   // "%+v"
//   std::format("{:#}", f)   // "%#v"
//   std::format("{:#+}", f)  // "%#+v"
//
// Any other option text is refused with std::format_error (at compile time
// for format strings checked then).
#ifndef BLURT_STD_FORMAT_H_
#define BLURT_STD_FORMAT_H_

#include <version>

#include "blurt/blurt.h"

#if defined(__cpp_lib_format) && __has_include(<format>)
#include <algorithm>
#include <format>
#include <string>

template <>
struct std::formatter<blurt::Formatter, char> {
  bool plus = false;
  bool sharp = false;

  // Reads "", "+", "#", "#+" or "+#".
  constexpr auto parse(std::format_parse_context& ctx) {
    bool ok = true;
    const auto end = blurt::internal::parseRenderOptions(ctx.begin(), ctx.end(), plus, sharp, ok);
    if (!ok) throw std::format_error("blurt formatter: options must be empty, '+', '#' or '#+'");
    return end;
  }

  // Writes the formatter's rendering.
  template <class FormatContext>
  auto format(const blurt::Formatter& f, FormatContext& ctx) const {
    const std::string text = f.Render(plus, sharp);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};

#define BLURT_HAS_STD_FORMAT 1
#endif

#endif  // BLURT_STD_FORMAT_H_
