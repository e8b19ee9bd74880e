// The print family: the directive parser (flags, width, precision, argument
// indexes, verb) over the argument list, and the entry points that make one
// print operation each and hand its output on.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "printer.h"
#include "textbase/print_nesting.h"

namespace strfmt {
namespace internal {
namespace {

using reflect::AnyRef;
using reflect::Kind;
using reflect::Value;

// Largest width or precision accepted; larger ones are treated as absent.
bool TooLarge(long long x) {
  return x > 1000000 || x < -1000000;
}

// Reads the number at s[i..end); on success `i` is past it. A number too
// large to be a width moves `i` to the end.
void ParseNum(std::string_view s, std::size_t& i, std::size_t end, int& num, bool& isnum) {
  long long n = 0;
  isnum = false;
  num = 0;
  for (; i < end && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (TooLarge(n)) {
      isnum = false;
      i = end;
      return;
    }
    n = n * 10 + (s[i] - '0');
    isnum = true;
  }
  num = static_cast<int>(n);
}

// The type name an argument left over is shown with.
std::string TypeNameOf(const Arg& a) {
  switch (a.tag()) {
    case Arg::Tag::kAbsent:
      return std::string(kNilAngle);
    case Arg::Tag::kFormatter:
      return a.ref() ? a.ref().type->String() : std::string(kUnnamedFormatter);
    case Arg::Tag::kValue:
      return a.value().IsValid() ? a.value().type()->String() : std::string(kInvalidValue);
    case Arg::Tag::kRef:
      break;
  }
  AnyRef r = Unpack(a.ref());
  return r ? r.type->String() : std::string(kNilAngle);
}

// The kind of an argument's value; Invalid for none.
Kind KindOf(const Arg& a) {
  switch (a.tag()) {
    case Arg::Tag::kRef: {
      AnyRef r = Unpack(a.ref());
      return r ? r.type->kind() : Kind::Invalid;
    }
    case Arg::Tag::kValue:
      return a.value().kind();
    case Arg::Tag::kFormatter:
      return a.ref() ? a.ref().type->kind() : Kind::Invalid;
    case Arg::Tag::kAbsent:
      break;
  }
  return Kind::Invalid;
}

// Reads a format's directives (flags, width, precision, argument indexes,
// verb) and prints each one's argument through the printer: the text between
// directives as it is, markers for directives that do not fit and for
// arguments left over. One per print operation.
class Directives {
 public:
  explicit Directives(Printer& p) : p_(p), f_(p.directive()), out_(p.buf) {}

  // Prints `args` by `format`.
  void Printf(std::string_view format, std::span<const Arg> args);

 private:
  // Reads an argument index "[n]" at format[i..] when there is one: moves
  // `i` past it, sets `found`, and makes argument n the next one (`arg_num`,
  // from 0); marks the directive's index bad when it is malformed or out of
  // the `nargs` arguments.
  void ArgNumber(std::size_t& arg_num, std::string_view format, std::size_t& i, std::size_t nargs,
                 bool& found);
  // Takes the next argument as a '*' width or precision: `ok` when it is an
  // integer within the accepted range, stored in `num`.
  void IntFromArg(std::span<const Arg> args, std::size_t& arg_num, int& num, bool& ok);

  Printer& p_;                // the operation being printed
  Flags& f_;                  // the printer's directive
  std::string& out_;          // the printer's output
  bool reordered_ = false;    // the format picked an argument by index
  bool good_arg_num_ = true;  // the directive's argument indexes are valid
};

void Directives::ArgNumber(std::size_t& arg_num, std::string_view format, std::size_t& i,
                           std::size_t nargs, bool& found) {
  found = false;
  if (i >= format.size() || format[i] != '[') return;
  reordered_ = true;
  std::string_view s = format.substr(i);
  // "[n]": at least three bytes.
  std::size_t close = s.size() < 3 ? std::string_view::npos : s.find(']', 1);
  if (close == std::string_view::npos) {
    good_arg_num_ = false;
    i += 1;
    return;
  }
  std::size_t j = 1;
  int n = 0;
  bool ok = false;
  ParseNum(s, j, close, n, ok);
  i += close + 1;
  if (!ok || j != close) {
    good_arg_num_ = false;
    return;
  }
  found = true;
  if (n >= 1 && static_cast<std::size_t>(n - 1) < nargs) {
    arg_num = static_cast<std::size_t>(n - 1);
  } else {
    good_arg_num_ = false;
  }
}

void Directives::IntFromArg(std::span<const Arg> args, std::size_t& arg_num, int& num, bool& ok) {
  num = 0;
  ok = false;
  if (arg_num >= args.size()) return;
  const Arg& a = args[arg_num++];
  Value v;
  if (a.tag() == Arg::Tag::kRef) v = Value::Of(Unpack(a.ref()));
  if (a.tag() == Arg::Tag::kValue) v = a.value();
  if (v.kind() == Kind::Interface) v = v.Elem();
  if (IsIntKind(v.kind())) {
    std::int64_t n = v.Int();
    if (n >= INT_MIN && n <= INT_MAX) {
      num = static_cast<int>(n);
      ok = true;
    }
  } else if (IsUintKind(v.kind())) {
    std::uint64_t n = v.Uint();
    if (n <= static_cast<std::uint64_t>(INT_MAX)) {
      num = static_cast<int>(n);
      ok = true;
    }
  }
  if (TooLarge(num)) {
    num = 0;
    ok = false;
  }
}

void Directives::Printf(std::string_view format, std::span<const Arg> args) {
  const std::size_t end = format.size();
  std::size_t arg_num = 0;
  for (std::size_t i = 0; i < end;) {
    good_arg_num_ = true;
    const std::size_t lasti = i;
    while (i < end && format[i] != '%')
      ++i;
    if (i > lasti) out_.append(format.substr(lasti, i - lasti));
    if (i >= end) break;
    ++i;  // the '%'
    f_ = Flags{};
    for (; i < end; ++i) {
      const char c = format[i];
      if (c == '#') {
        f_.sharp = true;
      } else if (c == '0') {
        f_.zero = !f_.minus;  // zeros only on the left
      } else if (c == '+') {
        f_.plus = true;
      } else if (c == '-') {
        f_.minus = true;
        f_.zero = false;
      } else if (c == ' ') {
        f_.space = true;
      } else {
        break;
      }
    }
    bool after_index = false;
    ArgNumber(arg_num, format, i, args.size(), after_index);
    // Width.
    if (i < end && format[i] == '*') {
      ++i;
      IntFromArg(args, arg_num, f_.wid, f_.wid_present);
      if (!f_.wid_present) out_ += "%!(BADWIDTH)";
      if (f_.wid < 0) {
        f_.wid = -f_.wid;
        f_.minus = true;
        f_.zero = false;
      }
      after_index = false;
    } else {
      ParseNum(format, i, end, f_.wid, f_.wid_present);
      if (after_index && f_.wid_present) good_arg_num_ = false;  // "%[3]2d"
    }
    // Precision.
    if (i < end && format[i] == '.') {
      ++i;
      if (after_index) good_arg_num_ = false;  // "%[3].2d"
      ArgNumber(arg_num, format, i, args.size(), after_index);
      if (i < end && format[i] == '*') {
        ++i;
        IntFromArg(args, arg_num, f_.prec, f_.prec_present);
        if (f_.prec < 0) {
          f_.prec = 0;
          f_.prec_present = false;
        }
        if (!f_.prec_present) out_ += "%!(BADPREC)";
        after_index = false;
      } else {
        ParseNum(format, i, end, f_.prec, f_.prec_present);
        f_.prec_present = true;  // "%.d" is precision 0
      }
    }
    if (!after_index) ArgNumber(arg_num, format, i, args.size(), after_index);
    if (i >= end) {
      out_ += "%!(NOVERB)";
      break;
    }
    const Rune r = DecodeRune(format.substr(i));
    const char32_t verb = r.value;
    i += r.size;
    if (verb == '%') {
      out_ += '%';  // takes no argument, ignores width and precision
    } else if (!good_arg_num_) {
      p_.Marker(verb, "BADINDEX");
    } else if (arg_num >= args.size()) {
      p_.Marker(verb, "MISSING");
    } else {
      if (verb == 'v') {
        f_.sharp_v = std::exchange(f_.sharp, false);
        f_.plus_v = std::exchange(f_.plus, false);
      }
      p_.PrintArg(args[arg_num++], verb);
    }
  }
  if (!reordered_ && arg_num < args.size()) {
    f_ = Flags{};
    out_ += "%!(EXTRA ";
    for (std::size_t k = arg_num; k < args.size(); ++k) {
      if (k > arg_num) out_ += ", ";
      const bool absent = args[k].tag() == Arg::Tag::kAbsent ||
                          (args[k].tag() == Arg::Tag::kRef && !Unpack(args[k].ref()));
      if (absent) {
        out_ += kNilAngle;
        continue;
      }
      out_ += TypeNameOf(args[k]);
      out_ += '=';
      p_.PrintArg(args[k], 'v');
    }
    out_ += ')';
  }
}

// Prints each argument as %v, a blank between two of which neither is text.
void PrintList(Printer& p, std::span<const Arg> args) {
  bool prev_string = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool is_string = KindOf(args[i]) == Kind::String;
    if (i > 0 && !is_string && !prev_string) p.buf += ' ';
    p.PrintArg(args[i], 'v');
    prev_string = is_string;
  }
}

// Prints each argument as %v, a blank between any two, then a line feed.
void PrintLine(Printer& p, std::span<const Arg> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) p.buf += ' ';
    p.PrintArg(args[i], 'v');
  }
  p.buf += '\n';
}

}  // namespace
}  // namespace internal

namespace {

std::size_t WriteOut(Writer& w, const std::string& s) {
  w.Write(s);
  return s.size();
}

std::size_t WriteStdout(const std::string& s) {
  FileWriter out(stdout);
  out.Write(s);
  static_cast<void>(out.Flush());  // print results carry no error
  return s.size();
}

}  // namespace

std::string Vsprintf(std::string_view format, std::span<const Arg> args) {
  const textbase::PrintNesting nesting;
  internal::Printer p;
  internal::Directives(p).Printf(format, args);
  return std::move(p.buf);
}

std::size_t Vfprintf(Writer& w, std::string_view format, std::span<const Arg> args) {
  return WriteOut(w, Vsprintf(format, args));
}

std::size_t Vprintf(std::string_view format, std::span<const Arg> args) {
  return WriteStdout(Vsprintf(format, args));
}

reflect::error Verrorf(std::string_view format, std::span<const Arg> args) {
  return MessageError{Vsprintf(format, args)};
}

std::string Vsprint(std::span<const Arg> args) {
  const textbase::PrintNesting nesting;
  internal::Printer p;
  internal::PrintList(p, args);
  return std::move(p.buf);
}

std::size_t Vfprint(Writer& w, std::span<const Arg> args) {
  return WriteOut(w, Vsprint(args));
}

std::size_t Vprint(std::span<const Arg> args) {
  return WriteStdout(Vsprint(args));
}

std::string Vsprintln(std::span<const Arg> args) {
  const textbase::PrintNesting nesting;
  internal::Printer p;
  internal::PrintLine(p, args);
  return std::move(p.buf);
}

std::size_t Vfprintln(Writer& w, std::span<const Arg> args) {
  return WriteOut(w, Vsprintln(args));
}

std::size_t Vprintln(std::span<const Arg> args) {
  return WriteStdout(Vsprintln(args));
}

}  // namespace strfmt
