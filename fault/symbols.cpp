// Symbolising with elfutils libdw, and the naming and cutting rules of report
// frames.
#include "fault/internal/symbols.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace fault::internal {
namespace {

bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsOpening(char c) {
  return c == '(' || c == '<' || c == '[' || c == '{';
}
bool IsClosing(char c) {
  return c == ')' || c == '>' || c == ']' || c == '}';
}

// When an operator's name ("operator<<", "operator()", "operator new[]",
// "operator int const*") starts at `at`, its length; otherwise 0. Its
// brackets and blanks are part of the name, not structure.
std::size_t OperatorNameLength(std::string_view name, std::size_t at) {
  constexpr std::string_view kOperator = "operator";
  if (name.substr(at, kOperator.size()) != kOperator) return 0;
  if (at > 0 && IsIdentifierChar(name[at - 1])) return 0;
  std::size_t end = at + kOperator.size();
  if (end == name.size()) return end - at;
  if (IsIdentifierChar(name[end])) return 0;  // "operators", "operator_x"
  static constexpr std::string_view kSymbols[] = {
      "<=>", "->*", "<<=", ">>=", "()", "[]", "->", "<<", ">>", "<=", ">=", "==",  "!=", "&&",
      "||",  "++",  "--",  "+=",  "-=", "*=", "/=", "%=", "&=", "|=", "^=", "+",   "-",  "*",
      "/",   "%",   "^",   "&",   "|",  "~",  "!",  "=",  "<",  ">",  ",",  "\"\""};
  for (std::string_view symbol : kSymbols) {
    if (name.substr(end, symbol.size()) != symbol) continue;
    end += symbol.size();
    if (symbol == "\"\"") {  // a literal operator: operator"" _suffix
      if (end < name.size() && name[end] == ' ') ++end;
      while (end < name.size() && IsIdentifierChar(name[end]))
        ++end;
    }
    return end - at;
  }
  if (name[end] != ' ') return end - at;
  // "operator new", "operator delete[]", or a conversion to a type: the name
  // runs to the parameter list.
  int depth = 0;
  for (++end; end < name.size(); ++end) {
    char c = name[end];
    if (c == '(' && depth == 0) break;
    if (c == '<' || c == '(') ++depth;
    if ((c == '>' || c == ')') && depth > 0) --depth;
  }
  return end - at;
}

// Splits a demangled name at the "::" that are outside all brackets.
std::vector<std::string_view> SplitScopes(std::string_view name) {
  std::vector<std::string_view> scopes;
  std::size_t start = 0;
  int depth = 0;
  std::size_t i = 0;
  while (i < name.size()) {
    if (depth == 0) {
      if (std::size_t length = OperatorNameLength(name, i); length > 0) {
        i += length;
        continue;
      }
    }
    char c = name[i];
    if (IsOpening(c)) {
      ++depth;
    } else if (IsClosing(c)) {
      if (depth > 0) --depth;
    } else if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
      scopes.push_back(name.substr(start, i - start));
      i += 2;
      start = i;
      continue;
    }
    ++i;
  }
  scopes.push_back(name.substr(start));
  return scopes;
}

// One scope of a name without its parameter list (and what follows it:
// qualifiers, clone suffixes) and without ABI tags. `*blank` is set to the
// position, in the result, of its last blank outside brackets and operator
// names (a return type ends there), or npos.
std::string CleanScope(std::string_view scope, std::size_t* blank) {
  std::string out;
  *blank = std::string_view::npos;
  int depth = 0;
  std::size_t i = 0;
  while (i < scope.size()) {
    char c = scope[i];
    if (depth == 0) {
      if (std::size_t length = OperatorNameLength(scope, i); length > 0) {
        out.append(scope.substr(i, length));
        i += length;
        continue;
      }
      if (c == '(' && i > 0) break;  // the parameter list
      if (c == '[') {                // an ABI tag: skip it
        std::size_t close = scope.find(']', i);
        if (close == std::string_view::npos) break;
        i = close + 1;
        continue;
      }
      if (c == ' ') *blank = out.size();
    }
    if (IsOpening(c)) ++depth;
    if (IsClosing(c) && depth > 0) --depth;
    out.push_back(c);
    ++i;
  }
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  if (*blank != std::string::npos && *blank >= out.size()) *blank = std::string::npos;
  return out;
}

std::string Demangle(const char* mangled) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  if (demangled == nullptr) return mangled;
  std::string result(demangled);
  std::free(demangled);
  return result;
}

// A symbol's name as a demangled C++ name; plain (C) names stay as they are.
std::string DemangleSymbol(const char* name) {
  if (name == nullptr) return {};
  if (name[0] == '_' && name[1] == 'Z') return Demangle(name);
  return name;
}

const char* StringAttribute(Dwarf_Die* die, unsigned int name) {
  Dwarf_Attribute attribute;
  return dwarf_formstring(dwarf_attr_integrate(die, name, &attribute));
}

// The qualified name of the function of a subprogram or inlined-call DIE.
std::string DieFunctionName(Dwarf_Die* die) {
  const char* linkage = StringAttribute(die, DW_AT_linkage_name);
  if (linkage == nullptr) linkage = StringAttribute(die, DW_AT_MIPS_linkage_name);
  if (linkage != nullptr) return QualifyFunctionName(DemangleSymbol(linkage));
  const char* name = StringAttribute(die, DW_AT_name);
  return name == nullptr ? std::string() : QualifyFunctionName(name);
}

bool IsFunction(Dwarf_Die* die) {
  int tag = dwarf_tag(die);
  return tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine || tag == DW_TAG_entry_point;
}

// Appends to `chain` the DIEs below `parent` whose code contains `pc`,
// outermost first. (libdw's own dwarf_getscopes does not look into
// namespaces, where Clang puts function definitions.)
void FindScopes(Dwarf_Die* parent, Dwarf_Addr pc, std::vector<Dwarf_Die>* chain) {
  Dwarf_Die child;
  if (dwarf_child(parent, &child) != 0) return;
  do {
    switch (dwarf_tag(&child)) {
      case DW_TAG_namespace:
      case DW_TAG_module:
      case DW_TAG_class_type:
      case DW_TAG_structure_type:
      case DW_TAG_union_type: {
        // Without code of their own, but they may hold functions.
        const std::size_t before = chain->size();
        FindScopes(&child, pc, chain);
        if (chain->size() != before) return;
        break;
      }
      case DW_TAG_subprogram:
      case DW_TAG_inlined_subroutine:
      case DW_TAG_entry_point:
      case DW_TAG_lexical_block:
      case DW_TAG_try_block:
      case DW_TAG_catch_block:
      case DW_TAG_with_stmt:
        if (dwarf_haspc(&child, pc) == 1) {
          chain->push_back(child);
          FindScopes(&child, pc, chain);
          return;
        }
        break;
      default:
        break;
    }
  } while (dwarf_siblingof(&child, &child) == 0);
}

// Searching for separate debug files in the standard places.
char* g_debuginfo_path = nullptr;

const Dwfl_Callbacks kCallbacks = {
    .find_elf = dwfl_linux_proc_find_elf,
    .find_debuginfo = dwfl_standard_find_debuginfo,
    .section_address = nullptr,
    .debuginfo_path = &g_debuginfo_path,
};

}  // namespace

struct Symbolizer::State {
  Dwfl* dwfl = nullptr;

  // (Re)reads the modules loaded into this process. Modules already known
  // keep what was read of them.
  void Report() {
    if (dwfl == nullptr) dwfl = dwfl_begin(&kCallbacks);
    if (dwfl == nullptr) return;
    dwfl_report_begin(dwfl);
    dwfl_linux_proc_report(dwfl, getpid());
    dwfl_report_end(dwfl, nullptr, nullptr);
  }

  Dwfl_Module* ModuleOf(Dwarf_Addr pc) {
    if (dwfl == nullptr) Report();
    if (dwfl == nullptr) return nullptr;
    Dwfl_Module* module = dwfl_addrmodule(dwfl, pc);
    if (module == nullptr) {  // perhaps loaded since the modules were read
      Report();
      module = dwfl_addrmodule(dwfl, pc);
    }
    return module;
  }
};

Symbolizer::Symbolizer() : state_(std::make_unique<State>()) {}

Symbolizer::~Symbolizer() {
  if (state_->dwfl != nullptr) dwfl_end(state_->dwfl);
}

void Symbolizer::Symbolize(std::uintptr_t pc, std::vector<SourceFrame>* out) {
  Dwfl_Module* module = state_->ModuleOf(pc);
  if (module == nullptr) {
    out->emplace_back();
    return;
  }
  // The compilation unit that holds the address. Without an address index
  // in the debug information (Clang writes none), search the units.
  Dwarf_Addr bias = 0;
  Dwarf_Die* unit = dwfl_module_addrdie(module, pc, &bias);
  if (unit == nullptr) {
    while ((unit = dwfl_module_nextcu(module, unit, &bias)) != nullptr) {
      if (dwarf_haspc(unit, pc - bias) == 1) break;
    }
  }
  // The innermost position: the line table entry of the address.
  std::string file;
  std::int64_t line = 0;
  if (unit != nullptr) {
    if (Dwarf_Line* source = dwarf_getsrc_die(unit, pc - bias); source != nullptr) {
      int line_number = 0;
      if (const char* name = dwarf_linesrc(source, nullptr, nullptr); name != nullptr) file = name;
      if (dwarf_lineno(source, &line_number) == 0) line = line_number;
    }
  }

  const std::size_t first = out->size();
  if (unit != nullptr) {
    // The functions at the address, innermost first: the inlined calls, then
    // the function that holds them. Each inlined call gives a frame at the
    // current position and moves the position to its call site.
    std::vector<Dwarf_Die> scopes;
    FindScopes(unit, pc - bias, &scopes);
    std::vector<Dwarf_Die> functions;
    for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
      if (IsFunction(&*scope)) functions.push_back(*scope);
    }
    Dwarf_Files* files = nullptr;
    std::size_t file_count = 0;
    for (Dwarf_Die& function : functions) {
      out->push_back(SourceFrame{DieFunctionName(&function), file, line});
      if (dwarf_tag(&function) != DW_TAG_inlined_subroutine) break;
      file.clear();
      line = 0;
      Dwarf_Attribute attribute;
      Dwarf_Word value = 0;
      if (dwarf_formudata(dwarf_attr(&function, DW_AT_call_file, &attribute), &value) == 0) {
        if (files == nullptr && dwarf_getsrcfiles(unit, &files, &file_count) != 0) files = nullptr;
        if (files != nullptr && value < file_count) {
          if (const char* name = dwarf_filesrc(files, value, nullptr, nullptr); name != nullptr) {
            file = name;
          }
        }
      }
      if (dwarf_formudata(dwarf_attr(&function, DW_AT_call_line, &attribute), &value) == 0) {
        line = static_cast<std::int64_t>(value);
      }
    }
  }
  if (out->size() == first) {  // no debug information here: the symbol table
    const char* symbol = dwfl_module_addrname(module, pc);
    out->push_back(SourceFrame{QualifyFunctionName(DemangleSymbol(symbol)), file, line});
  } else if (out->back().function.empty()) {
    out->back().function = QualifyFunctionName(DemangleSymbol(dwfl_module_addrname(module, pc)));
  }
}

std::vector<Frame> SymbolizeStack(const StackCapture& stack) {
  static std::mutex mutex;
  static Symbolizer* symbolizer = new Symbolizer();  // lives as long as the process
  std::vector<SourceFrame> found;
  {
    std::lock_guard lock(mutex);
    for (int i = 0; i < stack.count; ++i)
      symbolizer->Symbolize(stack.pcs[i], &found);
  }
  std::vector<Frame> frames;
  frames.reserve(found.size());
  for (const SourceFrame& frame : found) {
    frames.push_back(CutFrame(frame.function, frame.file, frame.line));
  }
  return frames;
}

std::string QualifyFunctionName(std::string_view demangled) {
  std::vector<std::string> scopes;
  for (std::string_view raw : SplitScopes(demangled)) {
    std::size_t blank = std::string::npos;
    std::string scope = CleanScope(raw, &blank);
    if (blank != std::string::npos) {  // a return type ends here
      scopes.clear();
      scope.erase(0, blank + 1);
    }
    scopes.push_back(std::move(scope));
  }
  std::string qualified = scopes.front();
  for (std::size_t i = 1; i < scopes.size(); ++i) {
    qualified += i == 1 ? "." : "::";
    qualified += scopes[i];
  }
  return qualified;
}

Frame CutFrame(std::string_view function, std::string_view source_path, std::int64_t line) {
  Frame frame;
  const auto slashes = static_cast<std::size_t>(std::count(function.begin(), function.end(), '/'));
  frame.path = std::string(source_path);
  std::size_t end = source_path.size();
  for (std::size_t found = 0; found < slashes + 2; ++found) {
    std::size_t slash = end == 0 ? std::string_view::npos : source_path.rfind('/', end - 1);
    if (slash == std::string_view::npos) break;  // fewer '/': the whole path
    if (found + 1 == slashes + 2) frame.path = std::string(source_path.substr(slash + 1));
    end = slash;
  }
  std::string_view label = function;
  if (std::size_t slash = label.rfind('/'); slash != std::string_view::npos) {
    label.remove_prefix(slash + 1);
  }
  if (std::size_t dot = label.find('.'); dot != std::string_view::npos) {
    label.remove_prefix(dot + 1);
  }
  frame.label = std::string(label);
  frame.line = static_cast<std::int32_t>(line);
  return frame;
}

std::string DemangleTypeName(const char* mangled) {
  return Demangle(mangled);
}

std::string LastScope(std::string_view demangled_type) {
  std::vector<std::string_view> scopes = SplitScopes(demangled_type);
  std::string last;
  int depth = 0;
  for (char c : scopes.back()) {  // drop ABI tags
    if (c == '[' && depth == 0) {
      depth = -1;
      continue;
    }
    if (depth < 0) {
      if (c == ']') depth = 0;
      continue;
    }
    if (IsOpening(c)) ++depth;
    if (IsClosing(c) && depth > 0) --depth;
    last.push_back(c);
  }
  return last;
}

}  // namespace fault::internal
