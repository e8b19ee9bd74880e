// The dump walk: renders one value, and everything reachable from it, as
// indented, typed text.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "blurt/internal/common.h"
#include "textbase/json_string.h"
#include "textbase/utf8.h"
#include "textbase/print_nesting.h"
#include "timepoint/time.h"

namespace blurt::internal {

const reflect::Type* uint8Type = nullptr;
const TypeNamePattern cCharRE("._Ctype_char");
const TypeNamePattern cUnsignedCharRE("._Ctype_unsignedchar");
const TypeNamePattern cUint8tCharRE("._Ctype_uint8_t");

bool TypeNamePattern::Match(std::string_view name) const {
  // "^.*\._Ctype_char$": the suffix, after at least nothing. Type names hold
  // no line breaks, so this gives the same answers as the pattern.
  return name.size() >= suffix_.size() && name.substr(name.size() - suffix_.size()) == suffix_;
}

namespace {

// C++'s own character type is C's: its sequences are bytes too.
const reflect::Type* charType = nullptr;
// std::byte, named uint8 like the byte type.
const reflect::Type* byteType = nullptr;

// The time text of time points: the time facility's default form, in the
// local zone.
std::string timeText(std::int64_t sec, std::int64_t nsec) {
  return timepoint::Unix(sec, nsec).String();
}

// The module's start-up work, in order: the byte type, the patterns (made
// above), the layout probe.
struct StartUp {
  StartUp() {
    uint8Type = reflect::TypeOf<std::uint8_t>();
    charType = reflect::TypeOf<char>();
    byteType = reflect::TypeOf<std::byte>();
    reflect::internal::SetTimeText(&timeText);
    flagKindShift = flagKindWidth - 1;
    probeLayout();
  }
};
const StartUp startUp;

bool convertibleToByte(const reflect::Type* t) {
  switch (t->kind()) {
    case reflect::Kind::Int:
    case reflect::Kind::Int8:
    case reflect::Kind::Int16:
    case reflect::Kind::Int32:
    case reflect::Kind::Int64:
    case reflect::Kind::Uint:
    case reflect::Kind::Uint8:
    case reflect::Kind::Uint16:
    case reflect::Kind::Uint32:
    case reflect::Kind::Uint64:
    case reflect::Kind::Uintptr:
    case reflect::Kind::Float32:
    case reflect::Kind::Float64:
      return true;
    default:
      return false;
  }
}

// Writes the decimal digits of `n` (at most 20) to `p` and returns their
// end; most counts are below a hundred.
char* putCount(char* p, std::size_t n) {
  if (n < 10) {
    *p = static_cast<char>('0' + n);
    return p + 1;
  }
  if (n < 100) {
    p[0] = static_cast<char>('0' + n / 10);
    p[1] = static_cast<char>('0' + n % 10);
    return p + 2;
  }
  return std::to_chars(p, p + 20, n).ptr;
}

// How many of `n` bytes or elements a cap of the configuration shows (see
// ConfigState::MaxBytes).
std::size_t shownUnder(std::int64_t cap, std::size_t n) {
  if (cap == 0) return n;
  if (cap < 0) return 0;
  return std::min(n, static_cast<std::size_t>(cap));
}

// The text "<N nouns left out>" for what a cap left out ("<1 noun left
// out>" for one).
std::string leftOutText(std::size_t n, std::string_view noun) {
  std::string text(openAngleBytes);
  text.append(std::to_string(n)).append(spaceBytes).append(noun);
  if (n != 1) text += 's';
  text.append(" left out");
  text.append(closeAngleBytes);
  return text;
}

// How the fields of one record type are written, derived once from the type
// and kept with it for the rest of the process.
enum class fieldWay : unsigned char {
  general,    // through the general path
  head,       // its head written at once, then its value
  plainText,  // a text whose type has no method to print it by: in one piece
  // Its head, then the text of its type's only print method, a value String
  // method with an appending form, called directly (a type without sizes).
  methodText,
};

struct fieldPlan {
  const reflect::Field* field = nullptr;
  fieldWay way = fieldWay::general;
  // For a field whose type is written as it is declared (neither a pointer
  // nor an interface slot, whose written types depend on the value): what
  // the walk writes after the indentation and before the value, "Name:
  // (type) ", then padding for copies in whole blocks (putPadded).
  std::string headBytes;
  std::size_t headSize = 0;
  // Whether the field is a std::string, read without the type's operations.
  bool stdString = false;
};

struct recordPlan {
  std::vector<fieldPlan> fields;
};

const recordPlan& planOf(const reflect::Type* t) {
  if (const void* kept = t->PrinterData()) return *static_cast<const recordPlan*>(kept);
  auto plan = std::make_unique<recordPlan>();
  for (const reflect::Field& f : t->Fields()) {
    fieldPlan field;
    field.field = &f;
    const reflect::Kind kind = f.type->kind();
    if (kind != reflect::Kind::Invalid && kind != reflect::Kind::Ptr &&
        kind != reflect::Kind::Interface) {
      const reflect::TypeOps& ops = f.type->ops();
      const bool sized = kind == reflect::Kind::Array || kind == reflect::Kind::Chan ||
                         kind == reflect::Kind::Slice || kind == reflect::Kind::Map ||
                         kind == reflect::Kind::String;
      if (kind == reflect::Kind::String && withoutPrintMethods(f.type) && ops.is_nil == nullptr) {
        field.way = fieldWay::plainText;
        field.stdString = f.type == reflect::TypeOf<std::string>();
      } else if (!sized && ops.string_value != nullptr && ops.string_append != nullptr &&
                 ops.error_value == nullptr && ops.error_ref == nullptr) {
        field.way = fieldWay::methodText;
      } else {
        field.way = fieldWay::head;
      }
      field.headBytes.append(f.name)
          .append(colonSpaceBytes)
          .append(openParenBytes)
          .append(f.type->String())
          .append(closeParenBytes)
          .append(spaceBytes);
      field.headSize = field.headBytes.size();
      field.headBytes.append(32, ' ');
    }
    plan->fields.push_back(std::move(field));
  }
  const void* kept = t->SetPrinterData(plan.get());
  // The type keeps the first plan made for it (another thread's, when two
  // made one at once) as long as the process lives.
  if (kept == plan.get()) plan.release();
  return *static_cast<const recordPlan*>(kept);
}

reflect::Value unpackValue(const reflect::Value& v) {
  if (v.kind() == reflect::Kind::Interface && !v.IsNil()) return v.Elem();
  return v;
}

// Where the dumps on this thread make method texts that can be appended,
// kept from one dump to the next up to this capacity; a dump made inside
// another (by a print method) finds it in use and makes its own.
// Set when this thread's kept text is destroyed: at the thread's end, and on
// the main thread at exit, before static destructors and exit handlers that
// may still dump; those dumps make their own.
thread_local bool keptMethodTextGone = false;
struct keptText {
  std::string text;
  bool inUse = false;
  ~keptText() { keptMethodTextGone = true; }
};
thread_local keptText keptMethodText;
constexpr std::size_t kKeptMethodText = 4096;

class dumpState {
 public:
  dumpState(OutputBuffer& w, const ConfigState& cs, bool color)
      : w_(w),
        cs_(cs),
        color_(color),
        indentIsJsonPlain_(std::all_of(cs.Indent.begin(), cs.Indent.end(),
                                       [](char c) {
                                         return textbase::IsJsonPlain(static_cast<unsigned char>(c));
                                       })),
        indentIsByte_(cs.Indent.size() == 1) {
    if (indentIsByte_) std::memset(indentBlock_, cs.Indent[0], sizeof indentBlock_);
    if (!keptMethodTextGone && !keptMethodText.inUse) {
      keptMethodText.inUse = true;
      methodText_ = &keptMethodText.text;
    }
  }
  dumpState(const dumpState&) = delete;
  dumpState& operator=(const dumpState&) = delete;
  ~dumpState() {
    if (methodText_ != &ownMethodText_) {
      if (methodText_->capacity() > kKeptMethodText) std::string().swap(*methodText_);
      keptMethodText.inUse = false;
    }
  }

  void dump(const reflect::Value& v);
  // Writes the dump of the absent value, a line.
  void absent() {
    if (!color_) {
      write(interfaceBytes);
      write(spaceBytes);
      write(nilAngleBytes);
      write(newlineBytes);
      return;
    }
    write(openParenBytes);
    writeIn(typeColorBytes, interfaceBytes.substr(1, interfaceBytes.size() - 2));
    write(closeParenBytes);
    write(spaceBytes);
    writeIn(markColorBytes, nilAngleBytes);
    write(newlineBytes);
  }

 private:
  // The value after its type: sizes, method text or contents.
  void dumpValue(const reflect::Value& v);
  // The value's contents, after its sizes and without its methods.
  void dumpContents(const reflect::Value& v);
  // Field `i` of `record`, a methodText field (see fieldWay), after its
  // head, as the general path writes it.
  void methodTextField(const reflect::Value& record, std::size_t i, const fieldPlan& fp);
  // Writes the indentation and then the field's head, what the general path
  // writes before a value of the field.
  void writeHead(const fieldPlan& fp);
  // The same with the head "(typeName) ".
  void writeTypeHead(std::string_view typeName);
  void dumpPtr(const reflect::Value& v);
  // An address, or "<nil>" for none.
  void hexPtr(std::uintptr_t p) {
    paint(p == 0 ? markColorBytes : addressColorBytes, [&] { printHexPtr(w_, p); });
  }
  void dumpSlice(const reflect::Value& v);
  void dumpMap(const reflect::Value& v);
  void dumpStruct(const reflect::Value& v);
  bool plainTextField(const fieldPlan& fp, void* storage, bool last);
  // The indentation of the current depth.
  std::string_view indentation() const { return {indentCache_.data(), indentSize_}; }
  // Copies the indentation `ind` to `p`, which has room for 16 bytes,
  // and returns the end of the copy.
  char* putIndent(char* p, std::string_view ind) const {
    if (indentIsByte_ && ind.size() <= sizeof indentBlock_) {
      std::memcpy(p, indentBlock_, sizeof indentBlock_);
      return p + ind.size();
    }
    return putBytes(p, ind);
  }
  void setDepth(std::intptr_t depth) {
    depth_ = depth;
    indentSize_ = cs_.Indent.size() * static_cast<std::size_t>(depth_);
    if (indentCache_.size() < indentSize_) growIndentation();
  }
  void growIndentation();
  void indent();
  // Writes the indentation (unless the next one is to be left out) and
  // then `s`.
  void indentThen(std::string_view s);
  // Writes the indentation and `size` bytes that put(p) copies to p
  // (returning the end of its copy) in one piece; when they do not fit in
  // the buffer, the indentation and then pieces().
  template <class Put, class Pieces>
  void writeIndented(std::size_t size, Put put, Pieces pieces);
  void write(std::string_view s) { w_.Write(s); }
  // Writes what put() writes in `color` when the dump is coloured.
  template <class Put>
  void paint(std::string_view color, Put put) {
    if (!color_) {
      put();
      return;
    }
    write(color);
    put();
    write(resetColorBytes);
  }
  void writeIn(std::string_view color, std::string_view s) {
    paint(color, [&] { write(s); });
  }
  // Writes the indentation (unless the next one is to be left out), then
  // the mark `s` in its colour and a line feed.
  void markLine(std::string_view s) {
    if (!color_) {
      indentThen(s);
      write(newlineBytes);
      return;
    }
    indent();
    writeIn(markColorBytes, s);
    write(newlineBytes);
  }
  // Writes the end of an element or field: ",\n", or "\n" after the last.
  void writeEnd(bool last) {
    static constexpr char kEnds[2][4] = {{',', '\n', 0, 0}, {'\n', 0, 0, 0}};
    const std::size_t n = last ? 1 : 2;
    // A word copied into the buffer's slack; two bytes always fit.
    std::memcpy(w_.Reserve(n), kEnds[last ? 1 : 0], 4);
    w_.Commit(n);
  }
  template <class Contents>
  void containerFrame(Contents contents);
  // Writes the line that says `n` `what` were left out by a cap.
  void leftOutLine(std::size_t n, std::string_view noun) { markLine(leftOutText(n, noun)); }
  // Writes `text` quoted as far as MaxTextBytes shows it, then what was
  // left out.
  void cappedText(std::string_view text);

  OutputBuffer& w_;
  const ConfigState& cs_;
  // Whether the dump is coloured; its pieces then take the general path,
  // which colours them.
  const bool color_;
  std::intptr_t depth_ = 0;
  // The pointers being followed, made at the first pointer.
  std::optional<pointerMap> pointers_;
  bool ignoreNextType_ = false;
  bool ignoreNextIndent_ = false;
  std::string indentCache_;  // at least the current depth's indentation
  std::size_t indentSize_ = 0;
  std::string ownMethodText_;
  // Where method texts that can be appended are made: the thread's kept
  // string, or ownMethodText_.
  std::string* methodText_ = &ownMethodText_;
  std::vector<char> hexScratch_;  // for hexadecimal dumps too large for the output buffer
  // Whether the indentation is written as it is in a JSON string: hex dumps
  // then go to a sink that takes JSON (OutputBuffer::jsonSink) escaped.
  const bool indentIsJsonPlain_;
  // An indentation unit of one byte, 16 times: indentations of up to 16
  // bytes are then copied as one block.
  bool indentIsByte_;
  char indentBlock_[16];
};

void dumpState::growIndentation() {
  while (indentCache_.size() < indentSize_)
    indentCache_ += cs_.Indent;
}

void dumpState::indent() {
  if (ignoreNextIndent_) {
    ignoreNextIndent_ = false;
    return;
  }
  write(indentation());
}

template <class Put, class Pieces>
void dumpState::writeIndented(std::size_t size, Put put, Pieces pieces) {
  const std::string_view ind = indentation();
  char* const out = w_.Reserve(ind.size() + size);
  if (out == nullptr) {
    write(ind);
    pieces();
    return;
  }
  char* const end = put(putIndent(out, ind));
  w_.Commit(static_cast<std::size_t>(end - out));
}

void dumpState::indentThen(std::string_view s) {
  if (ignoreNextIndent_) {
    ignoreNextIndent_ = false;
    write(s);
    return;
  }
  writeIndented(
      s.size(), [&](char* p) { return putBytes(p, s); }, [&] { write(s); });
}

void dumpState::writeHead(const fieldPlan& fp) {
  writeIndented(
      fp.headSize, [&](char* p) { return putPadded(p, fp.headBytes.data(), fp.headSize); },
      [&] { write(std::string_view(fp.headBytes.data(), fp.headSize)); });
}

void dumpState::writeTypeHead(std::string_view typeName) {
  writeIndented(
      typeName.size() + 3,
      [&](char* p) {
        *p++ = '(';
        p = putBytes(p, typeName);
        *p++ = ')';
        *p++ = ' ';
        return p;
      },
      [&] {
        write(openParenBytes);
        write(typeName);
        write(closeParenBytes);
        write(spaceBytes);
      });
}

template <class Contents>
void dumpState::containerFrame(Contents contents) {
  write(openBraceNewlineBytes);
  setDepth(depth_ + 1);
  if ((cs_.MaxDepth != 0 && depth_ > cs_.MaxDepth) || depth_ > kNestingLimit) {
    markLine(maxNewlineBytes.substr(0, maxNewlineBytes.size() - 1));
  } else {
    contents();
  }
  setDepth(depth_ - 1);
  indentThen(closeBraceBytes);
}

void dumpState::cappedText(std::string_view text) {
  std::size_t shown = shownUnder(cs_.MaxTextBytes, text.size());
  if (shown == text.size()) {
    writeQuoted(w_, text);
    return;
  }
  // Back to the start of the UTF-8 character that the cap falls in.
  shown = textbase::CharBoundaryAtOrBefore(text, shown);
  paint(textColorBytes, [&] { writeQuoted(w_, text.substr(0, shown)); });
  write(spaceBytes);
  writeIn(markColorBytes, leftOutText(text.size() - shown, "byte"));
}

void dumpState::dumpPtr(const reflect::Value& v) {
  auto [pointerChain, indirects, nilFound, cycleFound, ve] =
      walkPointers(v, pointers_ ? *pointers_ : pointers_.emplace(), depth_);

  write(openParenBytes);
  const std::string_view typeName = ve.type()->String();
  const std::size_t stars = indirects;
  paint(typeColorBytes, [&] {
    for (std::size_t i = 0; i < stars; ++i)
      write(asteriskBytes);
    write(typeName);
  });
  write(closeParenBytes);

  if (!cs_.DisablePointerAddresses && !pointerChain.empty()) {
    write(openParenBytes);
    for (std::size_t i = 0; i < pointerChain.size(); ++i) {
      if (i > 0) write(pointerChainBytes);
      const std::uintptr_t address = pointerChain[i];
      paint(addressColorBytes, [&] { printHexPtr(w_, address); });
    }
    write(closeParenBytes);
  }

  write(openParenBytes);
  if (nilFound) {
    writeIn(markColorBytes, nilAngleBytes);
  } else if (cycleFound) {
    writeIn(markColorBytes, circularBytes);
  } else {
    ignoreNextType_ = true;
    dump(ve);
  }
  write(closeParenBytes);
}

void dumpState::dumpSlice(const reflect::Value& v) {
  std::size_t numEntries = v.Len();
  std::string_view buf;
  std::string converted;
  bool doHexDump = false;
  if (numEntries > 0) {
    const reflect::Type* vt = v.type()->Elem();
    // The byte types, named "uint8", are no foreign character types.
    const bool bytes = vt == uint8Type || vt == byteType;
    bool convert = false;
    // Only elements that convert to bytes are dumped as bytes: the names of
    // the foreign character types matter for those alone.
    if (!bytes && convertibleToByte(vt)) {
      const std::string& vts = vt->String();
      convert = cCharRE.Match(vts) || cUnsignedCharRE.Match(vts) || cUint8tCharRE.Match(vts) ||
                vt == charType;
    }
    if (!convert && vt->kind() == reflect::Kind::Uint8) {
      // A sequence of exactly "uint8" elements that is no declared type of
      // its own is dumped from its own storage, when it has one piece:
      // from its first element on, found without a handle on it.
      if (bytes && !v.type()->Declared() && v.Contiguous()) {
        const void* first = v.type()->ops().index(v.storage(), 0);
        buf = std::string_view(static_cast<const char*>(first), numEntries);
        doHexDump = true;
      } else {
        convert = true;
      }
    }
    if (convert && convertibleToByte(vt)) {
      converted.resize(numEntries);
      forEachElement(v, cs_, [&](std::size_t i, const reflect::Value& e) {
        converted[i] = static_cast<char>(e.ConvertToByte());
      });
      buf = converted;
      doHexDump = true;
    }
  }

  if (doHexDump) {
    const std::size_t whole = buf.size();
    buf = buf.substr(0, shownUnder(cs_.MaxBytes, whole));
    if (buf.empty()) {
      leftOutLine(whole, "byte");
      return;
    }
    const std::string& unit = cs_.Indent;
    const std::string_view ind = indentation();
    if (Writer* json = w_.jsonSink(); json != nullptr && indentIsJsonPlain_) {
      w_.Flush();
      hexDumpToJson(*json, buf, ind);
      if (buf.size() < whole) leftOutLine(whole - buf.size(), "byte");
      return;
    }
    // Written in place at the end of the output when it fits there; a
    // longer one in pieces of whole lines, so that it is never held whole
    // (the trim below then has nothing to do: the unit has no line feed).
    std::size_t need = hexDumpSize(buf.size(), ind.size());
    char* out = w_.Reserve(need);
    if (out == nullptr && unit.find('\n') == std::string::npos &&
        hexDumpInPieces(w_, buf, ind)) {
      if (buf.size() < whole) leftOutLine(whole - buf.size(), "byte");
      return;
    }
    if (out == nullptr) {
      if (hexScratch_.size() < need) hexScratch_.resize(need);
      out = hexScratch_.data();
    }
    std::size_t len = hexDumpInto(buf, ind, out);
    // Trim the indentation added after the final line feed, and then any
    // bytes of the unit before it (none, unless the unit has a line feed).
    len -= ind.size();
    while (len > 0 &&
           (indentIsByte_ ? out[len - 1] == unit[0] : unit.find(out[len - 1]) != std::string::npos))
      --len;
    if (out == hexScratch_.data()) {
      write(std::string_view(out, len));
    } else {
      w_.Commit(len);
    }
    if (buf.size() < whole) leftOutLine(whole - buf.size(), "byte");
    return;
  }

  // Elements whose type is written as it is declared: the head of each
  // written at once.
  const reflect::Type* et = v.type()->Elem();
  const reflect::Kind ek = et->kind();
  const bool ownHeads =
      ek != reflect::Kind::Invalid && ek != reflect::Kind::Ptr && ek != reflect::Kind::Interface;
  const std::size_t shown = shownUnder(cs_.MaxElements, numEntries);
  forEachElement(v, cs_, [&](std::size_t i, const reflect::Value& e) {
    if (i >= shown) return;
    if (ownHeads && !color_ && !ignoreNextType_ && !ignoreNextIndent_) {
      writeTypeHead(et->String());
      dumpValue(e);
    } else {
      dump(unpackValue(e));
    }
    writeEnd(i + 1 == numEntries);
  });
  if (shown < numEntries) leftOutLine(numEntries - shown, "element");
}

void dumpState::dumpMap(const reflect::Value& v) {
  std::size_t numEntries = v.Len();
  std::vector<reflect::Value> keys = v.MapKeys();
  if (cs_.SortKeys) sortValues(keys, cs_);
  const std::size_t shown = shownUnder(cs_.MaxElements, keys.size());
  for (std::size_t i = 0; i < shown; ++i) {
    dump(unpackValue(keys[i]));
    write(colonSpaceBytes);
    ignoreNextIndent_ = true;
    dump(unpackValue(v.MapIndex(keys[i])));
    writeEnd(i + 1 == numEntries);
  }
  if (shown < keys.size()) leftOutLine(keys.size() - shown, "element");
}

// A text field, the commonest leaf of a record, written in one piece (its
// indentation, head, length, text and the end of the field) exactly as the
// general path writes it, when its text is written between quotes as it
// is. False, having written nothing, when the text needs quoting.
bool dumpState::plainTextField(const fieldPlan& fp, void* storage, bool last) {
  const reflect::Field& f = *fp.field;
  const void* const at = f.get(storage);
  const std::string_view text =
      fp.stdString ? std::string_view(*static_cast<const std::string*>(at)) : f.type->ops().str(at);
  if (cs_.MaxTextBytes != 0 && shownUnder(cs_.MaxTextBytes, text.size()) < text.size())
    return false;
  const std::string_view ind = indentation();
  // The digits of the length (none for an empty text); most texts are
  // shorter than a hundred bytes.
  const std::size_t len = text.size();
  std::size_t len_size = len < 10 ? 1 : 2;
  if (len >= 100) {
    for (std::size_t n = len / 100; n != 0; n /= 10)
      ++len_size;
  }
  // "(len=N) " before a text that is not empty.
  const std::size_t sizes = len == 0 ? 0 : 7 + len_size;
  const std::size_t need = ind.size() + fp.headSize + sizes + len + 2 + (last ? 1 : 2);
  char* const out = w_.Reserve(need);
  if (out == nullptr) return false;
  // Pieces are copied in whole blocks into the buffer's slack, each
  // overwriting what the one before wrote past its end.
  char* p = putIndent(out, ind);
  p = putPadded(p, fp.headBytes.data(), fp.headSize);
  if (len != 0) {
    std::memcpy(p, "(len=", 5);
    p += 5 + len_size;
    if (len < 10) {
      p[-1] = static_cast<char>('0' + len);
    } else if (len < 100) {
      p[-2] = static_cast<char>('0' + len / 10);
      p[-1] = static_cast<char>('0' + len % 10);
    } else {
      char* digit = p;
      for (std::size_t n = len; n != 0; n /= 10)
        *--digit = static_cast<char>('0' + n % 10);
    }
    std::memcpy(p, ") \"", 3);
    p += 3;
  } else {
    *p++ = '"';
  }
  p = copyIfQuotesAsIs(text, p);
  if (p == nullptr) return false;
  // The closing quote and the end of the field, ",\n" or, for the last
  // field, "\n".
  static constexpr char kEnds[2][4] = {{'"', ',', '\n', 0}, {'"', '\n', 0, 0}};
  std::memcpy(p, kEnds[last ? 1 : 0], 4);
  p += last ? 2 : 3;
  w_.Commit(static_cast<std::size_t>(p - out));
  return true;
}

void dumpState::dumpStruct(const reflect::Value& v) {
  const recordPlan& plan = planOf(v.type());
  void* const storage = v.storage();
  const std::size_t numFields = plan.fields.size();
  for (std::size_t i = 0; i < numFields; ++i) {
    const fieldPlan& fp = plan.fields[i];
    const bool last = i + 1 == numFields;
    if (fp.way != fieldWay::general && !color_ && !ignoreNextType_ && !ignoreNextIndent_) {
      if (fp.way == fieldWay::plainText && plainTextField(fp, storage, last)) continue;
      writeHead(fp);
      if (fp.way == fieldWay::methodText && !cs_.DisableMethods && !cs_.ContinueOnMethod) {
        methodTextField(v, i, fp);
      } else {
        dumpValue(v.Field(i));
      }
    } else {
      const reflect::Value field = unpackValue(v.Field(i));
      indent();
      writeIn(fieldColorBytes, fp.field->name);
      write(colonSpaceBytes);
      ignoreNextIndent_ = true;
      dump(field);
    }
    writeEnd(last);
  }
}

void dumpState::dump(const reflect::Value& v) {
  using reflect::Kind;
  Kind kind = v.kind();
  if (kind == Kind::Invalid) {
    ignoreNextIndent_ = false;
    writeIn(markColorBytes, invalidAngleBytes);
    return;
  }
  if (kind == Kind::Ptr) {
    indent();
    dumpPtr(v);
    return;
  }
  if (!ignoreNextType_) {
    indent();
    write(openParenBytes);
    writeIn(typeColorBytes, v.type()->String());
    write(closeParenBytes);
    write(spaceBytes);
  }
  ignoreNextType_ = false;
  dumpValue(v);
}

void dumpState::dumpValue(const reflect::Value& v) {
  using reflect::Kind;
  const Kind kind = v.kind();
  std::size_t valueLen = 0;
  std::size_t valueCap = 0;
  switch (kind) {
    case Kind::Array:
    case Kind::Chan:
    case Kind::Slice:
      valueLen = v.Len();
      valueCap = v.Cap();
      break;
    case Kind::Map:
    case Kind::String:
      valueLen = v.Len();
      break;
    default:
      break;
  }
  if (valueLen != 0 || (!cs_.DisableCapacities && valueCap != 0)) {
    // "(len=N cap=M) ", made in place and written at once.
    char sizes[64];
    char* p = sizes;
    *p++ = '(';
    if (valueLen != 0) {
      p = putBytes(p, lenEqualsBytes);
      p = putCount(p, valueLen);
    }
    if (!cs_.DisableCapacities && valueCap != 0) {
      if (valueLen != 0) *p++ = ' ';
      p = putBytes(p, capEqualsBytes);
      p = putCount(p, valueCap);
    }
    *p++ = ')';
    *p++ = ' ';
    // At most 52 bytes, copied in whole blocks (of the 64) into the slack.
    const std::size_t size = static_cast<std::size_t>(p - sizes);
    if (color_) {
      writeIn(sizesColorBytes, std::string_view(sizes, size - 1));
      write(spaceBytes);
    } else {
      putPadded(w_.Reserve(size), sizes, size);
      w_.Commit(size);
    }
  }

  // Most types have no print method: nothing to look up.
  if (!cs_.DisableMethods && kind != Kind::Interface && !withoutPrintMethods(v.type())) {
    if (handleMethods(cs_, w_, v, methodText_)) return;
  }
  dumpContents(v);
}

void dumpState::methodTextField(const reflect::Value& record, std::size_t i, const fieldPlan& fp) {
  const reflect::Field& f = *fp.field;
  try {
    methodText_->clear();
    f.type->ops().string_append(f.get(record.storage()), *methodText_);
  } catch (...) {
    // As handleMethods: the fault's text, then the value's contents.
    catchPanic(w_, std::current_exception());
    dumpContents(record.Field(i));
    return;
  }
  write(*methodText_);
}

void dumpState::dumpContents(const reflect::Value& v) {
  using reflect::Kind;
  const Kind kind = v.kind();
  switch (kind) {
    case Kind::Bool:
      paint(scalarColorBytes, [&] { printBool(w_, v.Bool()); });
      break;
    case Kind::Int:
    case Kind::Int8:
    case Kind::Int16:
    case Kind::Int32:
    case Kind::Int64:
      paint(scalarColorBytes, [&] { printInt(w_, v.Int(), 10); });
      break;
    case Kind::Uint:
    case Kind::Uint8:
    case Kind::Uint16:
    case Kind::Uint32:
    case Kind::Uint64:
      paint(scalarColorBytes, [&] { printUint(w_, v.Uint(), 10); });
      break;
    case Kind::Uintptr:
      hexPtr(static_cast<std::uintptr_t>(v.Uint()));
      break;
    case Kind::Float32:
      paint(scalarColorBytes, [&] { printFloat(w_, v.Float(), 32); });
      break;
    case Kind::Float64:
      paint(scalarColorBytes, [&] { printFloat64Value(w_, v); });
      break;
    case Kind::Complex64: {
      auto c = v.Complex();
      paint(scalarColorBytes, [&] { printComplex(w_, c.real(), c.imag(), 32); });
      break;
    }
    case Kind::Complex128: {
      auto c = v.Complex();
      paint(scalarColorBytes, [&] { printComplex(w_, c.real(), c.imag(), 64); });
      break;
    }
    case Kind::String:
      // A text that can be null (a C string) shows that it is.
      if (v.IsNil()) {
        writeIn(markColorBytes, nilAngleBytes);
        break;
      }
      if (cs_.MaxTextBytes != 0) {
        cappedText(v.Str());
      } else {
        paint(textColorBytes, [&] { writeQuoted(w_, v.Str()); });
      }
      break;
    case Kind::Slice:
      if (v.IsNil()) {
        writeIn(markColorBytes, nilAngleBytes);
        break;
      }
      [[fallthrough]];
    case Kind::Array:
      containerFrame([&] { dumpSlice(v); });
      break;
    case Kind::Map:
      if (v.IsNil()) {
        writeIn(markColorBytes, nilAngleBytes);
        break;
      }
      containerFrame([&] { dumpMap(v); });
      break;
    case Kind::Struct:
      containerFrame([&] { dumpStruct(v); });
      break;
    case Kind::Interface:
      if (v.IsNil()) writeIn(markColorBytes, nilAngleBytes);
      break;
    case Kind::Chan:
    case Kind::Func:
    case Kind::UnsafePointer:
      hexPtr(v.Pointer());
      break;
    default:
      break;
  }
}

}  // namespace

void fdump(const ConfigState& cs, Writer& sink, std::span<const reflect::AnyRef> a, bool color) {
  // A value's method that dumps the value itself would nest dumps without
  // end: a dump nested too deeply fails before it writes anything.
  const textbase::PrintNesting nesting;
  // A dump shows its times as one snapshot: the text of a second is made
  // once for the many times in it.
  const timepoint::TextMemo times;
  OutputBuffer w(sink);
  for (const reflect::AnyRef& arg : a) {
    dumpState d(w, cs, color);
    if (!arg) {
      d.absent();
      continue;
    }
    // A slot (a variant, an atomic) passes on what it holds, as the print
    // family's arguments do.
    d.dump(unpackValue(reflect::Value::Of(arg)));
    w.Write(newlineBytes);
  }
  w.Flush();
}

}  // namespace blurt::internal
