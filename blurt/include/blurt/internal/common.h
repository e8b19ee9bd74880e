// What the printer's files share: the output vocabulary, the scalar
// printers, method invocation and the hidden-value access.
#ifndef BLURT_INTERNAL_COMMON_H_
#define BLURT_INTERNAL_COMMON_H_

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "blurt/blurt.h"
#include "reflect/reflect.h"
#include "strfmt/text.h"

namespace blurt::internal {

// ---- output vocabulary ----------------------------------------------------

inline constexpr std::string_view openParenBytes = "(";
inline constexpr std::string_view closeParenBytes = ")";
inline constexpr std::string_view spaceBytes = " ";
inline constexpr std::string_view quoteBytes = "\"";
inline constexpr std::string_view newlineBytes = "\n";
inline constexpr std::string_view commaNewlineBytes = ",\n";
inline constexpr std::string_view colonSpaceBytes = ": ";
inline constexpr std::string_view openBraceNewlineBytes = "{\n";
inline constexpr std::string_view closeBraceBytes = "}";
inline constexpr std::string_view lenEqualsBytes = "len=";
inline constexpr std::string_view capEqualsBytes = "cap=";
inline constexpr std::string_view asteriskBytes = "*";
inline constexpr std::string_view pointerChainBytes = "->";
inline constexpr std::string_view nilAngleBytes = "<nil>";
inline constexpr std::string_view invalidAngleBytes = "<invalid>";
inline constexpr std::string_view circularBytes = "<already shown>";
inline constexpr std::string_view maxNewlineBytes = "<max depth reached>\n";
inline constexpr std::string_view interfaceBytes = "(interface {})";
inline constexpr std::string_view trueBytes = "true";
inline constexpr std::string_view falseBytes = "false";
inline constexpr std::string_view plusBytes = "+";
inline constexpr std::string_view iBytes = "i";
inline constexpr std::string_view panicBytes = "(PANIC=";
inline constexpr std::string_view circularShortBytes = "<shown>";
inline constexpr std::string_view maxShortBytes = "<max>";
inline constexpr std::string_view openBraceBytes = "{";
inline constexpr std::string_view openBracketBytes = "[";
inline constexpr std::string_view closeBracketBytes = "]";
inline constexpr std::string_view openMapBytes = "map[";
inline constexpr std::string_view closeMapBytes = "]";
inline constexpr std::string_view openAngleBytes = "<";
inline constexpr std::string_view closeAngleBytes = ">";
inline constexpr std::string_view colonBytes = ":";
inline constexpr std::string_view percentBytes = "%";
inline constexpr std::string_view precisionBytes = ".";
inline constexpr std::string_view hexDigits = "0123456789abcdef";

// ---- colours -----------------------------------------------------------------

// The colours of a coloured dump (ANSI SGR escapes); each coloured piece is
// followed by resetColorBytes, so the text around it keeps the terminal's own.
inline constexpr std::string_view typeColorBytes = "\x1b[36m";     // type names
inline constexpr std::string_view fieldColorBytes = "\x1b[1m";     // field names
inline constexpr std::string_view sizesColorBytes = "\x1b[2m";     // "(len=N cap=M)"
inline constexpr std::string_view scalarColorBytes = "\x1b[33m";   // numbers, booleans
inline constexpr std::string_view textColorBytes = "\x1b[32m";     // quoted texts
inline constexpr std::string_view addressColorBytes = "\x1b[35m";  // addresses
inline constexpr std::string_view markColorBytes = "\x1b[31m";     // "<nil>", "<max ...>", ...
inline constexpr std::string_view resetColorBytes = "\x1b[0m";

// Whether a dump under `mode` is coloured. `fd` is the file descriptor the
// dump goes to, or -1 for a writer, stream or string. Under ColorMode::Auto:
// only when `fd` is a terminal and the environment does not say otherwise
// (NO_COLOR not empty, TERM=dumb, the AWS Lambda variables), read at every
// call.
bool colorsFor(ColorMode mode, int fd);

// ---- output buffering ------------------------------------------------------

// Collects a dump's output and passes it on to the sink in large pieces, so
// that a token costs a copy instead of a call into the sink. Pieces at least
// as large as the buffer go straight through. It is not flushed when
// destroyed: the sink may allocate or fail, which must not happen in a
// destructor, so the owner flushes a finished output itself, and what an
// output that ended by an exception left in the buffer is dropped. Its
// storage is kept for the next buffer on the same thread (one per thread;
// a buffer made while another is in use has storage of its own).
class OutputBuffer final : public Writer {
 public:
  static constexpr std::size_t kSize = 64 * 1024;
  // Bytes after the room that Reserve gives which may be written too, and
  // are then not kept: pieces can be copied in whole blocks.
  static constexpr std::size_t kSlack = 64;

  explicit OutputBuffer(Writer& sink)
      : sink_(sink), json_(sink.KeepsJson()), buf_(TakeKeptStorage()) {}
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  ~OutputBuffer() override { KeepStorage(std::move(buf_)); }

  void Write(std::string_view s) override {
    if (s.size() <= kSize - used_) {
      std::memcpy(buf_.get() + used_, s.data(), s.size());
      used_ += s.size();
      return;
    }
    WriteLarge(s);
  }

  // Room for `n` bytes at the end of the output, to be filled and then
  // kept with Commit; null when `n` is larger than the buffer. The kSlack
  // bytes after the room may be written as well.
  char* Reserve(std::size_t n) {
    // The room is there (and n is at most kSize) unless n is above what
    // is left.
    if (n > kSize - used_) {
      if (n > kSize) return nullptr;
      Flush();
    }
    return buf_.get() + used_;
  }
  // Keeps the first `n` bytes written at the last Reserve.
  void Commit(std::size_t n) { used_ += n; }

  // Passes everything buffered on to the sink.
  void Flush() {
    if (used_ == 0) return;
    sink_.Write(std::string_view(buf_.get(), used_));
    used_ = 0;
  }

  // The sink, when it takes text escaped as JSON (Writer::KeepsJson); null
  // when it does not. Text written to it straight goes after what is
  // buffered only once that is flushed.
  Writer* jsonSink() const { return json_ ? &sink_ : nullptr; }

 private:
  void WriteLarge(std::string_view s);
  // The storage kept on this thread, or new storage when none is kept.
  static std::unique_ptr<char[]> TakeKeptStorage();
  // Keeps `storage` for the next buffer on this thread, unless some is
  // kept already (then it is released).
  static void KeepStorage(std::unique_ptr<char[]> storage);

  Writer& sink_;
  const bool json_;
  std::unique_ptr<char[]> buf_;
  std::size_t used_ = 0;
};

// How deep the walk and the formatter nest containers at most, whatever
// MaxDepth says, so that very deep values cannot exhaust the stack. Deeper
// contents are cut with the depth-limit mark.
inline constexpr std::int64_t kNestingLimit = 1000;

// ---- scalar printers (each a single write, printComplex aside) ------------

void printBool(Writer& w, bool val);
void printInt(Writer& w, std::int64_t val, int base);
void printUint(Writer& w, std::uint64_t val, int base);
void printFloat(Writer& w, double val, int precision);
// printFloat at width 64 of a value of kind float64; a long double beyond a
// double's range, which would print as an infinity or zero, is written with
// its own shortest digits instead.
void printFloat64Value(Writer& w, const reflect::Value& v);
void printComplex(Writer& w, double re, double im, int floatPrecision);
void printHexPtr(Writer& w, std::uintptr_t p);

// Whether the text's quoted form is the text itself between quotes: true for
// printable ASCII without quotes or backslashes, which most texts are.
// Others are quoted by strfmt::Quote.
bool quotesAsIs(std::string_view s);

// Copies `s` to `out`, which has room for s.size() bytes, when quotesAsIs(s),
// checking and copying in one pass; returns the end of the copy, or null
// when the text needs quoting (what `out` then holds is unspecified).
char* copyIfQuotesAsIs(std::string_view s, char* out);

// Copies `s` to `p` and returns the end of the copy: short pieces (names,
// type names, indentation) in a few moves without a call.
inline char* putBytes(char* p, std::string_view s) {
  const char* q = s.data();
  const std::size_t n = s.size();
  if (n > 64) {
    std::memcpy(p, q, n);
  } else if (n >= 16) {
    // Sixteen bytes at a time, the last sixteen overlapping what was copied.
    for (std::size_t i = 0; i + 16 < n; i += 16)
      std::memcpy(p + i, q + i, 16);
    std::memcpy(p + n - 16, q + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(p, q, 8);
    std::memcpy(p + n - 8, q + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(p, q, 4);
    std::memcpy(p + n - 4, q + n - 4, 4);
  } else if (n > 0) {
    p[0] = q[0];
    p[n / 2] = q[n / 2];
    p[n - 1] = q[n - 1];
  }
  return p + n;
}

// Copies the `n` bytes at `q` to `p` in whole blocks and returns the end of
// the copy: both sides are read or written up to a multiple of 16 bytes and
// at least 32 (padded sources, and the output buffer's slack).
inline char* putPadded(char* p, const char* q, std::size_t n) {
  std::memcpy(p, q, 32);
  for (std::size_t i = 32; i < n; i += 16)
    std::memcpy(p + i, q + i, 16);
  return p + n;
}

// Writes the text quoted as a literal to `w`: escapes for quotes,
// backslashes, controls, non-printable characters and bytes that are not
// UTF-8. Most texts are written as they are between quotes, without a copy.
template <class W>
void writeQuoted(W& w, std::string_view s) {
  if (!quotesAsIs(s)) {
    w.Write(strfmt::Quote(s));
    return;
  }
  w.Write(quoteBytes);
  w.Write(s);
  w.Write(quoteBytes);
}

// The text quoted as writeQuoted writes it.
std::string quoteString(std::string_view s);

// The canonical hex-and-characters dump of `buf`, 16 bytes a line, with
// `ind` before every line and after the last line feed.
std::string hexDump(std::string_view buf, std::string_view ind = {});

// The same into `out`, which has room for hexDumpSize(buf.size(),
// ind.size()) bytes; returns the length written.
std::size_t hexDumpInto(std::string_view buf, std::string_view ind, char* out);
std::size_t hexDumpSize(std::size_t n, std::size_t indent);

// Writes the lines of the hex dump of `buf`, each after `ind` (no `ind`
// after the last), into `out` in pieces of as many whole lines as its
// buffer holds; false, having written nothing, when not even one line fits
// there.
bool hexDumpInPieces(OutputBuffer& out, std::string_view buf, std::string_view ind);

// Writes the lines of the hex dump of `buf`, each after `ind` (no `ind`
// after the last), to `sink`, which takes text escaped as JSON
// (Writer::KeepsJson): escaped straight into the sink's room as far as whole
// lines fit there, and a line where none does with Write, so that the sink
// cuts it as it cuts any text. Every byte of `ind` must be written as it is
// in a JSON string (textbase::IsJsonPlain).
void hexDumpToJson(Writer& sink, std::string_view buf, std::string_view ind);

// ---- pointer chains ------------------------------------------------------------

// Addresses of the pointers being followed, each with the depth at which it
// was followed.
using pointerMap = std::unordered_map<std::uintptr_t, std::intptr_t>;

// What following a chain of pointers found.
struct pointerWalk {
  std::vector<std::uintptr_t> pointerChain;  // the addresses, in the order followed
  std::size_t indirects = 0;                 // pointers followed
  bool nilFound = false;                     // a null pointer or slot ended the chain
  bool cycleFound = false;                   // an address already being shown ended it
  reflect::Value ve;  // the first value that is not a pointer, or where the chain ended
};

// Follows the pointer `v` through pointers and the interface slots between
// them. First forgets the addresses recorded at `depth` or deeper, so only
// enclosing renderings' pointers count as circular; records each address
// followed at `depth` (but for a value held inside the pointer's own
// storage, an optional's, which shares its address with its encloser).
pointerWalk walkPointers(const reflect::Value& v, pointerMap& pointers, std::intptr_t depth);

// ---- methods -----------------------------------------------------------------

// Whether values of `t` have no Error or String method to print them by,
// for values nor for references (true for most types).
inline bool withoutPrintMethods(const reflect::Type* t) {
  const reflect::TypeOps& ops = t->ops();
  return t->kind() != reflect::Kind::Ptr && ops.error_value == nullptr &&
         ops.string_value == nullptr && ops.error_ref == nullptr && ops.string_ref == nullptr;
}

// Prints `v` through its Error or String method, if it has one. True when the
// value is completely printed. A fault inside the method is written as
// "(PANIC=<text>)" and the result is false. `scratch`, when given, is a
// buffer of the caller's that a method's text may be made in.
bool handleMethods(const ConfigState& cs, Writer& w, reflect::Value v,
                   std::string* scratch = nullptr);

// Writes the fault `e` caught inside a method: "(PANIC=", its text
// (strfmt::ThrownText), ")". A fault that carries no value (a thrown
// nullptr) writes nothing.
void catchPanic(Writer& w, const std::exception_ptr& e);

// ---- hidden-value access ------------------------------------------------------

// Layout of a value handle, as the start-up probe settled it.
extern std::uintptr_t offsetPtr;
extern std::uintptr_t offsetFlag;
extern std::uintptr_t flagKindWidth;
extern std::uintptr_t flagKindShift;
extern std::uintptr_t flagIndir;

// A handle with the type and value of `v` that carries no read-only mark and
// is addressable. `keep` receives the copy of `v` that the result may refer
// to; it must outlive the result.
reflect::Value unsafeReflectValue(const reflect::Value& v, reflect::Value& keep);

// Settles flagIndir from a probe handle; runs once at start-up.
void probeLayout();

// ---- start-up values of the walk ---------------------------------------------

// The byte type.
extern const reflect::Type* uint8Type;

// A matcher for type names of foreign character types: "any qualifier, a
// point, then the given name, at the end".
class TypeNamePattern {
 public:
  explicit TypeNamePattern(std::string_view suffix) : suffix_(suffix) {}
  // Whether the type name matches.
  bool Match(std::string_view name) const;

 private:
  std::string suffix_;
};

extern const TypeNamePattern cCharRE;
extern const TypeNamePattern cUnsignedCharRE;
extern const TypeNamePattern cUint8tCharRE;

// Writes the dump of each value in `a` to `w` under `cs`, coloured when
// `color` is set.
void fdump(const ConfigState& cs, Writer& w, std::span<const reflect::AnyRef> a,
           bool color = false);

// ---- map key ordering ---------------------------------------------------------

// The state of one sort: the caller's keys, their sort texts (key i's at
// index i) when there are any, and the configuration.
struct valuesSorter {
  std::vector<reflect::Value>& values;
  std::optional<std::vector<std::string>> strings;
  const ConfigState* cs;

  // The number of keys.
  std::size_t Len() const;
  // Whether key i sorts before key j.
  bool Less(std::size_t i, std::size_t j) const;
  // Exchanges keys i and j, with their texts.
  void Swap(std::size_t i, std::size_t j);
};

// Puts map keys in order in place (used when SortKeys is set).
void sortValues(std::vector<reflect::Value>& values, const ConfigState& cs);

// Calls f(i, element) for every element of the array or slice `v`, in its
// order; under SortKeys, the elements of a sequence without an order of its
// own (an unordered set) in sorted order.
template <class F>
void forEachElement(const reflect::Value& v, const ConfigState& cs, F&& f) {
  if (!cs.SortKeys || !v.type()->ops().unordered) {
    v.ForEachElement(f);
    return;
  }
  std::vector<reflect::Value> elements;
  elements.reserve(v.Len());
  v.ForEachElement([&](std::size_t, const reflect::Value& e) { elements.push_back(e); });
  sortValues(elements, cs);
  for (std::size_t i = 0; i < elements.size(); ++i)
    f(i, elements[i]);
}

// Builds the sorter for at least one key, sort texts included.
valuesSorter newValuesSorter(std::vector<reflect::Value>& values, const ConfigState& cs);

// Whether keys of the kind are ordered by their own values.
bool canSortSimply(reflect::Kind kind);

// Whether `a` sorts before `b` by value (same type).
bool valueSortLess(const reflect::Value& a, const reflect::Value& b);

}  // namespace blurt::internal

#endif  // BLURT_INTERNAL_COMMON_H_
