// Symbolising captured addresses and cutting the results into report frames.
#ifndef FAULT_INTERNAL_SYMBOLS_H_
#define FAULT_INTERNAL_SYMBOLS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fault/fault.h"
#include "fault/internal/capture.h"

namespace fault::internal {

// One frame as the debug information describes it, before cutting.
struct SourceFrame {
  std::string function;   // qualified as by `QualifyFunctionName`; "" when unknown
  std::string file;       // source file path as recorded; "" when unknown
  std::int64_t line = 0;  // 0 when unknown
};

// Looks addresses of this process up in the debug information of its loaded
// modules (elfutils libdw). Not thread-safe: one thread at a time.
class Symbolizer {
 public:
  Symbolizer();
  ~Symbolizer();
  Symbolizer(const Symbolizer&) = delete;
  Symbolizer& operator=(const Symbolizer&) = delete;

  // Appends the frames of the code at `pc` (an address inside an instruction)
  // to `out`: one per level of inlined calls at that address, innermost
  // first, then the function that holds them. An address that the debug
  // information does not cover gives one frame named from the symbol table,
  // and an address outside every module one empty frame.
  void Symbolize(std::uintptr_t pc, std::vector<SourceFrame>* out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Symbolises and cuts the frames of `stack` with the process-wide
// Symbolizer, under its lock.
[[nodiscard]] std::vector<Frame> SymbolizeStack(const StackCapture& stack);

// Qualifies a demangled C++ function name for a fault report: the module
// (the outermost namespace or class), '.', then the rest of the name with its
// scopes still joined by "::", without return type, parameter lists,
// cv- and ref-qualifiers, ABI tags and clone suffixes. A name with a single
// scope (a global function, or one not given with its scopes) stays as it is.
//   "function::handler(hosting::InvocationContext const&, kinesis::EventBatch)"
//       -> "function.handler"
//   "void my::Box<int>::put<char>(char) const" -> "my.Box<int>::put<char>"
//   "main" -> "main"
[[nodiscard]] std::string QualifyFunctionName(std::string_view demangled);

// Cuts one frame for a fault report from a qualified function name, a source
// file path and a line:
//   - c is the number of '/' in the function name; `path` is the part of the
//     source path after the (c + 2)-th '/' counted from its end, that is its
//     last c + 2 components, or the whole source path when it has fewer '/';
//   - `label` is the function name after its last '/', then after the first
//     '.' of that (unchanged where there is no '/' or no '.');
//   - `line` is `line` kept in 32 bits (modulo 2^32).
[[nodiscard]] Frame CutFrame(std::string_view function, std::string_view source_path,
                             std::int64_t line);

// The demangled form of a type's mangled name (as std::type_info::name()
// gives it); the name itself when it cannot be demangled.
[[nodiscard]] std::string DemangleTypeName(const char* mangled);

// The last scope of a demangled type name, without ABI tags:
// "my::Outer<a::B>::Inner[abi:cxx11]" -> "Inner", "f()::Local" -> "Local".
[[nodiscard]] std::string LastScope(std::string_view demangled_type);

}  // namespace fault::internal

#endif  // FAULT_INTERNAL_SYMBOLS_H_
