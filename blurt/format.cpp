// The inline formatter: a value rendered on one line inside printf-style
// directives, and the print family of ConfigState built on it.
#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "blurt/internal/common.h"
#include "strfmt/text.h"

namespace blurt {
namespace internal {

namespace {

// The formatter relies on the module's start-up work (the layout probe that
// the hidden-value access reads), which lives with the walk; this reference
// links it into every program that formats, even one that never dumps.
[[gnu::used]] const reflect::Type* const* const linkStartUp = &uint8Type;

// The directive flags, in the order in which directives are rebuilt.
constexpr std::string_view kFlagOrder = "0-+# ";

// A print state over a text, with only '+' and '#' possibly set: what
// Render hands to Format.
class TextState final : public strfmt::State {
 public:
  TextState(bool plus, bool sharp) : plus_(plus), sharp_(sharp) {}
  bool Flag(char c) const override { return (c == '+' && plus_) || (c == '#' && sharp_); }
  std::optional<int> Width() const override { return std::nullopt; }
  std::optional<int> Precision() const override { return std::nullopt; }
  void Write(std::string_view bytes) override { text.append(bytes); }

  std::string text;

 private:
  bool plus_;
  bool sharp_;
};

}  // namespace

formatState::formatState(const ConfigState& cs, strfmt::Arg value, std::shared_ptr<const void> keep)
    : value_(std::move(value)), keep_(std::move(keep)), cs_(&cs) {}

// Points fs_ at the caller's state before anything else, since every write and flag query below
// goes through it; each call rebinds it, so one formatState can serve several print calls in turn.
void formatState::Format(strfmt::State& st, char32_t verb) {
  fs_ = &st;

  // A formatter of a type the reflection layer does not know can only speak
  // for itself.
  if (value_.tag() == strfmt::Arg::Tag::kFormatter && !value_.ref()) {
    if (value_.formatter() == nullptr) {
      write(nilAngleBytes);
    } else {
      value_.formatter()->Format(st, verb);
    }
    return;
  }

  // Any verb but 'v' goes back to the facility with the same flags, width and precision, and the
  // raw argument, so this rendering only ever handles %v; the facility's result is dropped.
  if (verb != U'v') {
    const std::string directive = constructOrigFormat(verb);
    static_cast<void>(strfmt::Vfprintf(st, directive, std::span<const strfmt::Arg>(&value_, 1)));
    return;
  }

  // An absent argument leaves v invalid and prints as nil below, while an invalid kValue goes to
  // format, which writes the invalid mark instead.
  reflect::Value v;
  switch (value_.tag()) {
    case strfmt::Arg::Tag::kAbsent:
      break;
    case strfmt::Arg::Tag::kValue:
      v = value_.value();
      if (!v.IsValid()) {
        format(v);
        return;
      }
      break;
    case strfmt::Arg::Tag::kRef:
    case strfmt::Arg::Tag::kFormatter:
      if (value_.ref()) v = reflect::Value::Of(value_.ref());
      break;
  }
  if (!v.IsValid()) {
    // Under '#' a missing value is written as interfaceBytes followed by the nil mark.
    if (fs_->Flag('#')) write(interfaceBytes);
    write(nilAngleBytes);
    return;
  }
  // A slot at the top passes on what it holds; an empty one is written as
  // the empty value is.
  format(unpackValue(v));
}

// Works on a copy so that this const object's walk state (fs_, depth_, ignoreNextType_, pointers_)
// stays untouched; verb 'v' keeps Format on the rendering path, and TextState has no width or
// precision.
std::string formatState::Render(bool plus, bool sharp) const {
  formatState copy = *this;
  TextState st(plus, sharp);
  copy.Format(st, U'v');
  return std::move(st.text);
}

// The plain %v form, with neither '+' nor '#'.
std::ostream& operator<<(std::ostream& os, const formatState& f) {
  const std::string text = f.Render(false, false);
  return os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Rebuilds the directive in kFlagOrder, then width, then precision, then the verb as UTF-8; for
// example '+' and '0' with width 8, precision 3 and verb 'x' give "%0+8.3x".
std::string formatState::constructOrigFormat(char32_t verb) const {
  std::string buf(percentBytes);
  for (char c : kFlagOrder) {
    if (fs_->Flag(c)) buf += c;
  }
  if (std::optional<int> width = fs_->Width()) buf += std::to_string(*width);
  if (std::optional<int> precision = fs_->Precision()) {
    buf += precisionBytes;
    buf += std::to_string(*precision);
  }
  strfmt::AppendRune(buf, verb);
  return buf;
}

// Flags only, with neither width nor precision: '#' and ' ' set give "%# v".
std::string formatState::buildDefaultFormat() const {
  std::string buf(percentBytes);
  for (char c : kFlagOrder) {
    if (fs_->Flag(c)) buf += c;
  }
  buf += 'v';
  return buf;
}

// Unlike the walk's version, this clears ignoreNextType_ for every slot, so under '#' the held
// value's type is still written; a nil slot is returned as is and format writes "<nil>" for it.
reflect::Value formatState::unpackValue(const reflect::Value& v) {
  if (v.kind() == reflect::Kind::Interface) {
    ignoreNextType_ = false;
    if (!v.IsNil()) return v.Elem();
  }
  return v;
}

void formatState::formatPtr(const reflect::Value& v) {
  const bool showTypes = fs_->Flag('#');
  // A nil pointer prints as a bare "<nil>" unless '#' asks for its type and nothing above has
  // written it already; no pointers are walked then.
  if (v.IsNil() && (!showTypes || ignoreNextType_)) {
    ignoreNextType_ = false;
    write(nilAngleBytes);
    return;
  }

  // Only pointers being followed by enclosing renderings stay recorded; an
  // address recorded by this walk has the current depth and so counts too.
  auto [pointerChain, indirects, nilFound, cycleFound, ve] = walkPointers(v, pointers_, depth_);

  const std::string& typeName = ve.type()->String();
  // Under '#' the type is written as "(**T)", one star per indirection; otherwise only the stars
  // are shown, as "<**>".
  if (showTypes && !ignoreNextType_) {
    write(openParenBytes);
    for (std::size_t i = 0; i < indirects; ++i)
      write(asteriskBytes);
    write(typeName);
    write(closeParenBytes);
  } else {
    // On nil or a cycle, ve stops at a pointer whose type name carries stars of its own, and these
    // are added: one indirection ending at type "*int" shows "<**>".
    if (nilFound || cycleFound) {
      indirects += static_cast<std::size_t>(std::count(typeName.begin(), typeName.end(), '*'));
    }
    write(openAngleBytes);
    for (std::size_t i = 0; i < indirects; ++i)
      write(asteriskBytes);
    write(closeAngleBytes);
  }

  // '+' adds the followed addresses, joined by pointerChainBytes.
  if (fs_->Flag('+') && !pointerChain.empty()) {
    write(openParenBytes);
    for (std::size_t i = 0; i < pointerChain.size(); ++i) {
      if (i > 0) write(pointerChainBytes);
      printHexPtr(*fs_, pointerChain[i]);
    }
    write(closeParenBytes);
  }

  if (nilFound) {
    ignoreNextType_ = false;
    write(nilAngleBytes);
  } else if (cycleFound) {
    ignoreNextType_ = false;
    write(circularShortBytes);
  } else {
    // The pointee's type is already written in the pointer's form, so it is suppressed for that
    // one value.
    ignoreNextType_ = true;
    format(ve);
  }
}

void formatState::format(const reflect::Value& v) {
  using reflect::Kind;
  const Kind kind = v.kind();
  if (kind == Kind::Invalid) {
    ignoreNextType_ = false;
    write(invalidAngleBytes);
    return;
  }
  if (kind == Kind::Ptr) {
    formatPtr(v);
    return;
  }
  // The "(type)" prefix shows only under '#', and not when an enclosing pointer or container asked
  // to skip it; the flag is then reset so only this one value skips it.
  const bool sharp = fs_->Flag('#');
  if (!ignoreNextType_ && sharp) {
    write(openParenBytes);
    write(v.type()->String());
    write(closeParenBytes);
  }
  ignoreNextType_ = false;

  // A type's print method, when handleMethods finds and uses one, replaces the rest of the
  // rendering; slots are left out because format only meets them when they are nil.
  if (!cs_->DisableMethods && kind != Kind::Interface) {
    if (handleMethods(*cs_, *fs_, v)) return;
  }

  // Writes `open`, the entries through `entries` (or the depth-limit mark),
  // and `close`.
  auto containerFrame = [&](std::string_view open, std::string_view close, auto entries) {
    write(open);
    // depth_ grows before the test, so with MaxDepth 2 the outer two levels show their entries and
    // a third nested container shows maxShortBytes between its brackets; MaxDepth 0 leaves only
    // kNestingLimit.
    ++depth_;
    if ((cs_->MaxDepth != 0 && depth_ > cs_->MaxDepth) || depth_ > kNestingLimit) {
      write(maxShortBytes);
    } else {
      entries();
    }
    --depth_;
    write(close);
  };

  switch (kind) {
    case Kind::Bool:
      printBool(*fs_, v.Bool());
      break;
    case Kind::Int:
    case Kind::Int8:
    case Kind::Int16:
    case Kind::Int32:
    case Kind::Int64:
      printInt(*fs_, v.Int(), 10);
      break;
    case Kind::Uint:
    case Kind::Uint8:
    case Kind::Uint16:
    case Kind::Uint32:
    case Kind::Uint64:
      printUint(*fs_, v.Uint(), 10);
      break;
    case Kind::Uintptr:
      printHexPtr(*fs_, static_cast<std::uintptr_t>(v.Uint()));
      break;
    case Kind::Float32:
      printFloat(*fs_, v.Float(), 32);
      break;
    case Kind::Float64:
      printFloat64Value(*fs_, v);
      break;
    case Kind::Complex64: {
      const auto c = v.Complex();
      printComplex(*fs_, c.real(), c.imag(), 32);
      break;
    }
    case Kind::Complex128: {
      const auto c = v.Complex();
      printComplex(*fs_, c.real(), c.imag(), 64);
      break;
    }
    case Kind::String:
      if (v.IsNil()) {
        write(nilAngleBytes);
        break;
      }
      // Texts are written raw, with no quotes or length, unlike the dump.
      write(v.Str());
      break;
    case Kind::Slice:
      if (v.IsNil()) {
        write(nilAngleBytes);
        break;
      }
      [[fallthrough]];
    case Kind::Array:
      containerFrame(openBracketBytes, closeBracketBytes, [&] {
        forEachElement(v, *cs_, [&](std::size_t i, const reflect::Value& e) {
          // Elements are separated by single spaces, and each one's type is suppressed, as the
          // brackets' owner already named it.
          if (i > 0) write(spaceBytes);
          ignoreNextType_ = true;
          format(unpackValue(e));
        });
      });
      break;
    case Kind::Map:
      if (v.IsNil()) {
        write(nilAngleBytes);
        break;
      }
      containerFrame(openMapBytes, closeMapBytes, [&] {
        std::vector<reflect::Value> keys = v.MapKeys();
        // Keys are sorted only when SortKeys is set; each pair is written as key, colonBytes,
        // value, with both types suppressed.
        if (cs_->SortKeys) sortValues(keys, *cs_);
        for (std::size_t i = 0; i < keys.size(); ++i) {
          if (i > 0) write(spaceBytes);
          ignoreNextType_ = true;
          format(unpackValue(keys[i]));
          write(colonBytes);
          ignoreNextType_ = true;
          format(unpackValue(v.MapIndex(keys[i])));
        }
      });
      break;
    case Kind::Struct: {
      const std::size_t numFields = v.NumField();
      containerFrame(openBraceBytes, closeBraceBytes, [&] {
        const auto& fields = v.type()->Fields();
        // Field names appear under '+' or '#'; field types are not suppressed, so under '#' each
        // field value carries its own "(type)".
        const bool names = fs_->Flag('+') || sharp;
        for (std::size_t i = 0; i < numFields; ++i) {
          if (i > 0) write(spaceBytes);
          if (names) {
            write(fields[i].name);
            write(colonBytes);
          }
          format(unpackValue(v.Field(i)));
        }
      });
      break;
    }
    case Kind::Interface:
      if (v.IsNil()) write(nilAngleBytes);
      break;
    case Kind::Chan:
    case Kind::Func:
    case Kind::UnsafePointer:
      printHexPtr(*fs_, v.Pointer());
      break;
    default: {
      // A kind this rendering does not know: the facility's own form.
      const std::string directive = buildDefaultFormat();
      // A value that can become an interface is handed to the facility itself; otherwise its
      // Describe text is printed under the same flags.
      if (v.CanInterface()) {
        const strfmt::Arg arg(v.Interface());
        static_cast<void>(strfmt::Vfprintf(*fs_, directive, std::span<const strfmt::Arg>(&arg, 1)));
      } else {
        const std::string described = v.Describe();
        const strfmt::Arg arg(described);
        static_cast<void>(strfmt::Vfprintf(*fs_, directive, std::span<const strfmt::Arg>(&arg, 1)));
      }
      break;
    }
  }
}

}  // namespace internal

// ---- the print family of ConfigState ----------------------------------------------

namespace {

// The formatters as the facility's arguments.
std::vector<strfmt::Arg> asArgs(std::vector<Formatter>& formatters) {
  // Each Formatter becomes one Arg; every caller keeps the formatters in a named local that lives
  // through the facility call.
  std::vector<strfmt::Arg> args;
  args.reserve(formatters.size());
  for (Formatter& f : formatters)
    args.emplace_back(f);
  return args;
}

}  // namespace

std::vector<Formatter> ConfigState::convertArgs(std::span<const strfmt::Arg> a) const {
  // Each argument is wrapped with this configuration, so the facility's %v on it comes back to
  // formatState::Format.
  std::vector<Formatter> formatters;
  formatters.reserve(a.size());
  for (const strfmt::Arg& arg : a)
    formatters.emplace_back(*this, arg);
  return formatters;
}

// Each method below follows the same pattern: wrap the arguments, then pass the same format and
// writer to the facility's function of the same name and return its result.
reflect::error ConfigState::Verrorf(std::string_view format, std::span<const strfmt::Arg> a) const {
  std::vector<Formatter> f = convertArgs(a);
  return strfmt::Verrorf(format, asArgs(f));
}

std::size_t ConfigState::Vfprint(Writer& w, std::span<const strfmt::Arg> a) const {
  std::vector<Formatter> f = convertArgs(a);
  return strfmt::Vfprint(w, asArgs(f));
}

std::size_t ConfigState::Vfprintf(Writer& w, std::string_view format,
                                  std::span<const strfmt::Arg> a) const {
  std::vector<Formatter> f = convertArgs(a);
  return strfmt::Vfprintf(w, format, asArgs(f));
}

std::size_t ConfigState::Vfprintln(Writer& w, std::span<const strfmt::Arg> a) const {
  std::vector<Formatter> f = convertArgs(a);
  return strfmt::Vfprintln(w, asArgs(f));
}

std::size_t ConfigState::Vprint(std::span<const strfmt::Arg> a) const {
  std::vector<Formatter> f = convertArgs(a);
  return strfmt::Vprint(asArgs(f));
}

std::size_t ConfigState::Vprintf(std::string_view format, std::span<const strfmt::Arg> a) const {
  std::vector<Formatter> f = convertArgs(a);
  return strfmt::Vprintf(format, asArgs(f));
}

std::size_t ConfigState::Vprintln(std::span<const strfmt::Arg> a) const {
  std::vector<Formatter> f = convertArgs(a);
  return strfmt::Vprintln(asArgs(f));
}

// The string forms return the facility's text, built from the wrapped arguments.
std::string ConfigState::Vsprint(std::span<const strfmt::Arg> a) const {
  std::vector<Formatter> f = convertArgs(a);
  return strfmt::Vsprint(asArgs(f));
}

std::string ConfigState::Vsprintf(std::string_view format, std::span<const strfmt::Arg> a) const {
  std::vector<Formatter> f = convertArgs(a);
  return strfmt::Vsprintf(format, asArgs(f));
}

std::string ConfigState::Vsprintln(std::span<const strfmt::Arg> a) const {
  std::vector<Formatter> f = convertArgs(a);
  return strfmt::Vsprintln(asArgs(f));
}

}  // namespace blurt
