// {fmt} support for the printer's inline formatters:
//
//   #include <blurt/fmt.h>
//   fmt::print("{}\n", blurt::NewFormatter(value));    // as "%v"
//   fmt::print("{:+}\n", blurt::NewFormatter(value));  // as "%+v"
//   fmt::print("{:#}\n", blurt::NewFormatter(value));  // as "%#v"
//   fmt::print("{:#+}\n", blurt::NewFormatter(value)); // as "%#+v"
//
// Any other option text is refused with fmt::format_error (at compile time
// when the format string is checked then). Programs that include this header
// link {fmt} themselves (fmt::fmt; in this project, the blurt_fmt target).
#ifndef BLURT_FMT_H_
#define BLURT_FMT_H_

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "blurt/blurt.h"

template <>
struct fmt::formatter<blurt::Formatter> {
  bool plus = false;
  bool sharp = false;

  // Reads "", "+", "#", "#+" or "+#".
  constexpr auto parse(format_parse_context& ctx) -> decltype(ctx.begin()) {
    bool ok = true;
    const auto end = blurt::internal::parseRenderOptions(ctx.begin(), ctx.end(), plus, sharp, ok);
    if (!ok) throw format_error("blurt formatter: options must be empty, '+', '#' or '#+'");
    return end;
  }

  // Writes the formatter's rendering.
  template <class FormatContext>
  auto format(const blurt::Formatter& f, FormatContext& ctx) const -> decltype(ctx.out()) {
    const std::string text = f.Render(plus, sharp);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};

#endif  // BLURT_FMT_H_
