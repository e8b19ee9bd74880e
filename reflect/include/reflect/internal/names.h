// Type names read from the compiler at compile time, for types that carry
// no declaration of their own (plain structs, enums). Included by
// builders.h; not for direct use.
#ifndef REFLECT_INTERNAL_NAMES_H_
#define REFLECT_INTERNAL_NAMES_H_

#include <array>
#include <cstddef>
#include <string_view>

namespace reflect::internal {

// The compiler's signature of this function, which spells out T:
// "... Pretty() [with T = shop::Item]" (GCC), "... Pretty() [T = shop::Item]"
// (Clang).
template <class T>
consteval const char* Pretty() {
  return __PRETTY_FUNCTION__;
}

// The compiler's spelling of T ("shop::Item", "shop::{anonymous}::Item").
template <class T>
consteval std::string_view CompilerTypeName() {
  std::string_view p = Pretty<T>();
  const std::size_t start = p.find("T = ") + 4;
  return p.substr(start, p.rfind(']') - start);
}

// A name split into its qualifier and its own name.
struct QualifiedName {
  std::string_view qual;
  std::string_view name;
};

// Whether a scope of a compiler-spelled name adds nothing to the qualifier:
// an anonymous namespace, or a function enclosing a local type.
constexpr bool SilentScope(std::string_view scope) {
  return scope.empty() || scope.front() == '{' || scope.front() == '(' ||
         scope.find('(') != std::string_view::npos;
}

// The printer's form of a compiler-spelled name: the nearest enclosing scope
// that names something ("shop" for shop::Item and shop::{anonymous}::Item,
// "Outer" for shop::Outer::Inner) is the qualifier, "main" when there is
// none, as for a type in the global namespace.
consteval QualifiedName Qualify(std::string_view s) {
  // Scopes end at "::" outside of <>, () and [].
  std::array<std::size_t, 64> cuts{};
  std::size_t ncuts = 0;
  int depth = 0;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    const char c = s[i];
    if (c == '<' || c == '(' || c == '[' || c == '{') ++depth;
    if (c == '>' || c == ')' || c == ']' || c == '}') --depth;
    if (depth == 0 && c == ':' && s[i + 1] == ':' && ncuts < cuts.size()) {
      cuts[ncuts++] = i;
      ++i;
    }
  }
  if (ncuts == 0) return {"main", s};
  const std::string_view name = s.substr(cuts[ncuts - 1] + 2);
  for (std::size_t k = ncuts; k-- > 0;) {
    const std::size_t begin = k == 0 ? 0 : cuts[k - 1] + 2;
    const std::string_view scope = s.substr(begin, cuts[k] - begin);
    if (!SilentScope(scope)) return {scope, name};
  }
  return {"main", name};
}

// "qual.Name" for T, NUL-terminated, in static storage.
template <class T>
struct TypeNameOf {
  static constexpr QualifiedName kParts = Qualify(CompilerTypeName<T>());
  static constexpr std::size_t kSize = kParts.qual.size() + 1 + kParts.name.size();
  static constexpr std::array<char, kSize + 1> kText = [] {
    std::array<char, kSize + 1> out{};
    std::size_t n = 0;
    for (char c : kParts.qual)
      out[n++] = c;
    out[n++] = '.';
    for (char c : kParts.name)
      out[n++] = c;
    return out;
  }();
  static constexpr std::string_view value{kText.data(), kSize};
};

}  // namespace reflect::internal

#endif  // REFLECT_INTERNAL_NAMES_H_
