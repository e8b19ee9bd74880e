/*
 * Decodes a stream of gob messages, each a byte count followed by a body, into records described
 * by TypeDesc. The messages are read from a Source through a 64 KiB buffer (larger ones through a
 * buffer that grows as the bytes arrive), or handed in ready-made through ReadMessages. A body
 * holds type definitions under negative ids, which Define parses into WireType entries, and then
 * at most one value under a positive id. Validate bounds the depth of the wire type graph and
 * rejects cycles. PlanFor matches wire struct fields to record fields by name and caches the
 * result, and DecodeStruct and DecodeInto then fill the record, with Charge bounding the memory
 * each value may take. When a value runs past the messages handed to ReadMessages, the definitions
 * that reading made are marked replayed, so the same first message can be read again with more
 * messages.
 */
#include "gob/decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "gob/framing.h"
#include "wire.h"

namespace gob {
namespace internal {

// The shape of a received type. Every wireType member other than array, slice, struct and map is
// read as kOpaque.
enum class WireKind : std::uint8_t { kArray, kSlice, kStruct, kMap, kOpaque };

struct WireField {
  std::string name;
  std::int64_t id = 0;
};

// One type definition received from the peer.
struct WireType {
  WireKind kind = WireKind::kStruct;
  std::string name;
  std::int64_t elem = 0;          // kArray, kSlice, kMap
  std::int64_t key = 0;           // kMap
  std::vector<WireField> fields;  // kStruct

  // kChecking marks types on the path Validate is walking, so meeting one again means a cycle.
  // kChecked keeps the computed height, so a shared type is walked only once.
  enum class State : std::uint8_t { kUnchecked, kChecking, kChecked };
  State state = State::kUnchecked;
  std::size_t height = 0;  // nesting below and including this type, once checked
  // Defined by a reading that ran out of messages, which will come again.
  bool replayed = false;
};

// How one wire struct type fills one record type.
struct Plan {
  // One entry per wire field, in wire order. DecodeStruct indexes entries by the field number it
  // decodes.
  struct Entry {
    int local = -1;             // index of the record's field, or -1 to skip
    const Plan* sub = nullptr;  // plan of the record inside the field, if any
  };
  const TypeDesc* type = nullptr;
  const WireType* wire = nullptr;
  std::vector<Entry> entries;  // one per wire field
};

}  // namespace internal

namespace {

using internal::Cursor;
using internal::Plan;
using internal::WireField;
using internal::WireKind;
using internal::WireType;

// Messages up to this size are made whole inside buf_. Larger ones are collected in big_.
constexpr std::size_t kReadBufferSize = std::size_t{64} << 10;
// The least amount big_ grows by at each step, and the base of the size above which big_ is
// released.
constexpr std::size_t kBigMessageStep = std::size_t{1} << 20;
constexpr const char* kTruncated = "gob: truncated or malformed message";
constexpr const char* kUnexpectedEof = "unexpected EOF";

Error Fail(std::string text) {
  return Error{std::move(text)};
}

// Strips every pointer layer, so that **T gives T.
const TypeDesc* Flatten(const TypeDesc* t) {
  while (t->kind == Kind::kPointer)
    t = t->elem();
  return t;
}

// Basic ids run from bool to complex. Interface is a leaf too, but Validate tests it separately.
bool IsBasicId(std::int64_t id) {
  return id >= internal::kBoolId && id <= internal::kComplexId;
}

// Predefined ids may not be defined by the peer (Define) and may not be decoded as values
// (Validate).
bool IsPredefinedId(std::int64_t id) {
  return (id >= internal::kBoolId && id <= internal::kInterfaceId) ||
         (id >= internal::kFirstDescriptorId && id <= internal::kLastDescriptorId);
}

// Names a local type for error texts. An int with int_bytes 4 is named "int32".
std::string LocalName(const TypeDesc* t) {
  switch (t->kind) {
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
      return "int" + std::to_string(t->int_bytes * 8);
    case Kind::kUint:
      return "uint" + std::to_string(t->int_bytes * 8);
    case Kind::kString:
      return "string";
    case Kind::kBytes:
      return "[]byte";
    case Kind::kStruct:
      return t->qualified_name;
    case Kind::kSlice:
      return "[]" + LocalName(t->elem());
    case Kind::kPointer:
      return "*" + LocalName(t->elem());
  }
  return "";
}

// Walks the fields of an encoded struct with `count` fields, calling
// `on_field(number)` for each; false when malformed or `on_field` fails.
template <class F>
bool ForEachField(Cursor& cur, std::size_t count, F&& on_field) {
  // Field numbers are sent as deltas from the previous one, and a delta of 0 ends the struct. With
  // count 3, the deltas 1, 2, 0 visit fields 0 and 2.
  std::uint64_t next = 0;  // the lowest field number the next delta may reach
  for (;;) {
    std::uint64_t delta;
    if (!cur.Uint(delta)) return false;
    if (delta == 0) return true;
    // Rejects a delta past the last field. It is written as count - next so it cannot overflow,
    // since next never exceeds count.
    if (delta > count - next) return false;
    std::uint64_t field = next + delta - 1;
    next = field + 1;
    if (!on_field(static_cast<std::size_t>(field))) return false;
  }
}

bool ParseId(Cursor& cur, std::int64_t& id) {
  return cur.Int(id);
}

// The common part holds the type name (field 0) and an id (field 1), which is read and dropped.
bool ParseCommon(Cursor& cur, WireType& wt) {
  return ForEachField(cur, 2, [&](std::size_t f) {
    if (f == 0) {
      const std::uint8_t* data;
      std::size_t n;
      if (!cur.Bytes(data, n)) return false;
      wt.name.assign(reinterpret_cast<const char*>(data), n);
      return true;
    }
    std::int64_t ignored;
    return ParseId(cur, ignored);
  });
}

bool ParseFieldList(Cursor& cur, WireType& wt, std::size_t budget) {
  std::uint64_t count;
  // Every field takes at least one byte, so a count above the bytes left cannot be real. A count
  // above the remaining type-byte budget is refused as well, before any field is parsed.
  if (!cur.Uint(count) || count > cur.left() || count > budget) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    WireField field;
    bool ok = ForEachField(cur, 2, [&](std::size_t f) {
      if (f == 0) {
        const std::uint8_t* data;
        std::size_t n;
        if (!cur.Bytes(data, n)) return false;
        field.name.assign(reinterpret_cast<const char*>(data), n);
        return true;
      }
      return ParseId(cur, field.id);
    });
    if (!ok) return false;
    wt.fields.push_back(std::move(field));
  }
  return true;
}

// Parses the body of one of wireType's members.
bool ParseKind(Cursor& cur, std::size_t member, WireType& wt, std::size_t budget) {
  switch (member) {
    case internal::kWireArray:
      wt.kind = WireKind::kArray;
      return ForEachField(cur, 3, [&](std::size_t f) {
        if (f == 0) return ParseCommon(cur, wt);
        if (f == 1) return ParseId(cur, wt.elem);
        std::int64_t len;
        return cur.Int(len) && len >= 0;
      });
    case internal::kWireSlice:
      wt.kind = WireKind::kSlice;
      return ForEachField(cur, 2, [&](std::size_t f) {
        return f == 0 ? ParseCommon(cur, wt) : ParseId(cur, wt.elem);
      });
    case internal::kWireStruct:
      wt.kind = WireKind::kStruct;
      return ForEachField(cur, 2, [&](std::size_t f) {
        return f == 0 ? ParseCommon(cur, wt) : ParseFieldList(cur, wt, budget);
      });
    case internal::kWireMap:
      wt.kind = WireKind::kMap;
      return ForEachField(cur, 3, [&](std::size_t f) {
        if (f == 0) return ParseCommon(cur, wt);
        return ParseId(cur, f == 1 ? wt.key : wt.elem);
      });
    default:  // a type with its own encoding: sent as a byte sequence
      wt.kind = WireKind::kOpaque;
      return ForEachField(cur, 1, [&](std::size_t) { return ParseCommon(cur, wt); });
  }
}

// Whether v fits a signed integer of the given width, for example -128..127 for one byte. Eight
// bytes or more take any value.
bool InRange(std::int64_t v, std::size_t bytes) {
  if (bytes >= 8) return true;
  std::int64_t max = (std::int64_t{1} << (bytes * 8 - 1)) - 1;
  return v >= -max - 1 && v <= max;
}

// Stores through memcpy at the field's own width. DecodeInto has already checked the range, so the
// narrowing casts keep the value. Any width other than 1, 2 or 4 is written as eight bytes.
void StoreInt(void* p, std::size_t bytes, std::int64_t v) {
  switch (bytes) {
    case 1: {
      auto w = static_cast<std::int8_t>(v);
      std::memcpy(p, &w, 1);
      break;
    }
    case 2: {
      auto w = static_cast<std::int16_t>(v);
      std::memcpy(p, &w, 2);
      break;
    }
    case 4: {
      auto w = static_cast<std::int32_t>(v);
      std::memcpy(p, &w, 4);
      break;
    }
    default:
      std::memcpy(p, &v, 8);
  }
}

void StoreUint(void* p, std::size_t bytes, std::uint64_t v) {
  switch (bytes) {
    case 1: {
      auto w = static_cast<std::uint8_t>(v);
      std::memcpy(p, &w, 1);
      break;
    }
    case 2: {
      auto w = static_cast<std::uint16_t>(v);
      std::memcpy(p, &w, 2);
      break;
    }
    case 4: {
      auto w = static_cast<std::uint32_t>(v);
      std::memcpy(p, &w, 4);
      break;
    }
    default:
      std::memcpy(p, &v, 8);
  }
}

}  // namespace

Decoder::Decoder(Source& source, Limits limits) : source_(&source), limits_(limits) {}

// Built without a source, so its messages are handed in through ReadMessages.
Decoder::Decoder(Limits limits) : limits_(limits) {}

Decoder::~Decoder() = default;

// Allocates the buffer on first use. It restarts at the front when everything has been consumed,
// and moves the unread tail to the front once the data reaches the end of the buffer. Then it
// makes one Read into the free space. end reports that the source returned no bytes.
Status Decoder::Fill(bool& end) {
  end = false;
  if (buf_.empty()) buf_.resize(kReadBufferSize);
  if (pos_ == end_) {
    pos_ = end_ = 0;
  } else if (end_ == buf_.size()) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  ReadResult r = source_->Read(std::span<std::uint8_t>(buf_.data() + end_, buf_.size() - end_));
  if (r.status) return r.status;
  if (r.size == 0) end = true;
  end_ += r.size;
  return std::nullopt;
}

// The first byte tells how many bytes the count takes. An end before any byte is a clean end
// (kEofText), while an end inside the count is an unexpected EOF.
Status Decoder::ReadCount(std::uint64_t& count) {
  bool end;
  if (pos_ == end_) {
    if (auto err = Fill(end)) return err;
    if (end) return Fail(kEofText);
  }
  const std::size_t n = CountLength(buf_[pos_]);
  if (n > kMaxCountBytes) return Fail(std::string(kMalformedLengthText));
  while (end_ - pos_ < n) {
    if (auto err = Fill(end)) return err;
    if (end) return Fail(kUnexpectedEof);
  }
  count = ParseCount(std::span<const std::uint8_t>(buf_.data() + pos_, n));
  pos_ += n;
  return std::nullopt;
}

Status Decoder::ReadMessage(const std::uint8_t*& data, std::size_t& size) {
  // A buffer kept from an earlier big message is released once its capacity is above 4 MiB. This
  // also means the data returned by the previous call is no longer valid.
  if (big_.capacity() > 4 * kBigMessageStep) big_ = {};  // do not keep a big buffer
  std::uint64_t count;
  if (auto err = ReadCount(count)) return err;
  // A zero count is refused, since a body must hold at least an id.
  if (count == 0) return Fail("gob: empty message");
  if (count > limits_.max_message_size) {
    return Fail(MessageTooLargeText(count, limits_.max_message_size));
  }
  const auto n = static_cast<std::size_t>(count);
  bool end;
  // A message no larger than the buffer always ends up whole in buf_, because Fill compacts once
  // the data reaches the end. The returned data points into buf_ and stays valid only until the
  // next read.
  if (n <= kReadBufferSize) {
    while (end_ - pos_ < n) {
      if (auto err = Fill(end)) return err;
      if (end) return Fail(kUnexpectedEof);
    }
    data = buf_.data() + pos_;
    size = n;
    pos_ += n;
    return std::nullopt;
  }
  // Larger than the read buffer: everything buffered belongs to it; read the
  // rest straight into a buffer that grows only as the bytes arrive.
  big_.assign(buf_.data() + pos_, buf_.data() + end_);
  pos_ = end_ = 0;
  while (big_.size() < n) {
    std::size_t have = big_.size();
    // Each step adds what is already held, at least 1 MiB, at most what is missing, so a count by
    // itself never allocates the whole size. For 3 MiB with 10 KiB buffered, big_ grows to 1 MiB +
    // 10 KiB, then 2 MiB + 20 KiB, then 3 MiB.
    std::size_t step = std::min(n - have, std::max(have, kBigMessageStep));
    big_.resize(have + step);
    while (have < big_.size()) {
      ReadResult r = source_->Read(std::span<std::uint8_t>(big_.data() + have, big_.size() - have));
      if (r.status) return r.status;
      if (r.size == 0) return Fail(kUnexpectedEof);
      have += r.size;
    }
  }
  data = big_.data();
  size = n;
  return std::nullopt;
}

// Stores the definition of a type id. A predefined id, or one already present, is refused, except
// when a starved ReadMessages marked it replayed. In that case its bytes are parsed into a
// throwaway WireType to move the cursor, and the mark is cleared, so a third reading of the same
// bytes fails as defined twice.
Status Decoder::Define(std::int64_t id, Cursor& cur, std::size_t /*size*/) {
  if (IsPredefinedId(id)) return Fail("gob: type id " + std::to_string(id) + " is predefined");
  if (auto it = types_.find(id); it != types_.end()) {
    if (!it->second->replayed) {
      return Fail("gob: type id " + std::to_string(id) + " is defined twice");
    }
    // The same bytes read again: step over them, once, and keep them for a
    // reading that runs out of messages again.
    it->second->replayed = false;
    // Recorded again so that, should this reading also run out of messages, the id is marked once
    // more.
    if (!given_.empty()) reading_defined_.push_back(id);
    WireType again;
    bool seen = false;
    // The same rule as for a new definition applies: exactly one of the seven members may be set.
    // The full limit serves as budget because these bytes were charged the first time.
    bool ok = ForEachField(cur, 7, [&](std::size_t member) {
      if (seen) return false;
      seen = true;
      return ParseKind(cur, member, again, limits_.max_type_bytes);
    });
    if (!ok || !seen) return Fail("gob: malformed definition of type id " + std::to_string(id));
    return std::nullopt;
  }
  // Counts new definitions only. Replayed ones returned above without being counted again.
  if (types_.size() >= limits_.max_types) {
    return Fail("gob: more than " + std::to_string(limits_.max_types) + " type definitions");
  }
  // What remains of max_type_bytes. It caps the field counts ParseFieldList accepts.
  const std::size_t budget =
      limits_.max_type_bytes > type_bytes_ ? limits_.max_type_bytes - type_bytes_ : 0;
  const std::uint8_t* start = cur.pos();
  auto wt = std::make_unique<WireType>();
  bool seen = false;
  bool ok = ForEachField(cur, 7, [&](std::size_t member) {
    if (seen) return false;  // exactly one member is set
    seen = true;
    return ParseKind(cur, member, *wt, budget);
  });
  if (!ok || !seen) return Fail("gob: malformed definition of type id " + std::to_string(id));
  // Charges the bytes this definition actually took. A definition can still overshoot the limit,
  // which the next test catches.
  type_bytes_ += static_cast<std::size_t>(cur.pos() - start);
  if (type_bytes_ > limits_.max_type_bytes) {
    return Fail("gob: type definitions exceed " + std::to_string(limits_.max_type_bytes) +
                " bytes");
  }
  // Stored only after every check has passed, so a refused definition leaves types_ unchanged.
  types_.emplace(id, std::move(wt));
  if (!given_.empty()) reading_defined_.push_back(id);
  return std::nullopt;
}

// Ids from kBoolId to kInterfaceId index kBasic directly. Any other id gives the peer's name, or
// "type id N" when it is unknown or unnamed.
std::string Decoder::WireName(std::int64_t id) const {
  static constexpr const char* kBasic[] = {"",       "bool",   "int",     "uint",     "float",
                                           "[]byte", "string", "complex", "interface"};
  if (id >= internal::kBoolId && id <= internal::kInterfaceId) return kBasic[id];
  auto it = types_.find(id);
  if (it != types_.end() && !it->second->name.empty()) return it->second->name;
  return "type id " + std::to_string(id);
}

// Walks the wire type graph depth first. height counts the levels from this type down, with 0 for
// basic and interface types: a struct holding a slice of int has height 2. The walk fails on
// undefined ids, descriptor ids, cycles, and when depth plus height passes max_type_depth.
Status Decoder::Validate(std::int64_t id, std::size_t depth, std::size_t& height) {
  if (depth > limits_.max_type_depth) {
    return Fail("gob: wire types nest deeper than " + std::to_string(limits_.max_type_depth));
  }
  height = 0;
  // An interface value carries its own type: a leaf of the type graph.
  if (IsBasicId(id) || id == internal::kInterfaceId) return std::nullopt;
  if (IsPredefinedId(id)) return Fail("gob: type descriptions cannot be decoded as values");
  auto it = types_.find(id);
  if (it == types_.end()) return Fail("gob: type id " + std::to_string(id) + " is not defined");
  WireType& wt = *it->second;
  if (wt.state == WireType::State::kChecked) {
    height = wt.height;
    // A checked type reached at a greater depth still counts its full height against the limit.
    if (depth + height > limits_.max_type_depth) {
      return Fail("gob: wire types nest deeper than " + std::to_string(limits_.max_type_depth));
    }
    return std::nullopt;
  }
  if (wt.state == WireType::State::kChecking) {
    return Fail("gob: type id " + std::to_string(id) + " refers to itself");
  }
  wt.state = WireType::State::kChecking;
  std::size_t below = 0;
  auto child = [&](std::int64_t child_id) -> Status {
    std::size_t h;
    if (auto err = Validate(child_id, depth + 1, h)) return err;
    below = std::max(below, h);
    return std::nullopt;
  };
  Status status;
  switch (wt.kind) {
    case WireKind::kArray:
    case WireKind::kSlice:
      status = child(wt.elem);
      break;
    case WireKind::kMap:
      status = child(wt.key);
      if (!status) status = child(wt.elem);
      break;
    case WireKind::kStruct:
      for (const WireField& f : wt.fields) {
        if ((status = child(f.id))) break;
      }
      break;
    case WireKind::kOpaque:
      break;
  }
  // Going back to kUnchecked lets a later call walk this type again instead of taking kChecking
  // for a cycle. Types below it that were checked stay checked.
  if (status) {
    wt.state = WireType::State::kUnchecked;
    return status;
  }
  wt.state = WireType::State::kChecked;
  wt.height = below + 1;
  height = wt.height;
  return std::nullopt;
}

// After pointers are stripped, a scalar kind needs the same basic wire id, a record needs a plan
// (built here if missing), and a vector needs a wire slice whose element is compatible. Maps,
// arrays and opaque wire types match nothing local.
Status Decoder::Compatible(std::int64_t wire_id, const TypeDesc& type, std::size_t depth) {
  const TypeDesc* t = Flatten(&type);
  auto mismatch = [&] {
    return Fail("gob: wire type " + WireName(wire_id) + " cannot be decoded into " + LocalName(t));
  };
  switch (t->kind) {
    case Kind::kBool:
      return wire_id == internal::kBoolId ? std::nullopt : Status(mismatch());
    case Kind::kInt:
      return wire_id == internal::kIntId ? std::nullopt : Status(mismatch());
    case Kind::kUint:
      return wire_id == internal::kUintId ? std::nullopt : Status(mismatch());
    case Kind::kString:
      return wire_id == internal::kStringId ? std::nullopt : Status(mismatch());
    case Kind::kBytes:
      return wire_id == internal::kBytesId ? std::nullopt : Status(mismatch());
    case Kind::kStruct: {
      const Plan* plan;
      return PlanFor(wire_id, *t, plan, depth);
    }
    case Kind::kSlice: {
      auto it = types_.find(wire_id);
      if (it == types_.end() || it->second->kind != WireKind::kSlice) return mismatch();
      return Compatible(it->second->elem, *t->elem(), depth + 1);
    }
    case Kind::kPointer:
      break;  // flattened above
  }
  return mismatch();
}

Status Decoder::PlanFor(std::int64_t wire_id, const TypeDesc& type, const Plan*& plan,
                        std::size_t depth) {
  // Plans are cached by wire id and local type address, and a cached plan is returned before the
  // depth test.
  auto key = std::make_pair(wire_id, &type);
  if (auto it = plans_.find(key); it != plans_.end()) {
    plan = it->second.get();
    return std::nullopt;
  }
  if (depth > limits_.max_type_depth) {
    return Fail("gob: wire types nest deeper than " + std::to_string(limits_.max_type_depth));
  }
  auto wit = types_.find(wire_id);
  if (wit == types_.end() || wit->second->kind != WireKind::kStruct) {
    return Fail("gob: wire type " + WireName(wire_id) + " cannot be decoded into " +
                std::string(type.qualified_name));
  }
  const WireType& wt = *wit->second;
  auto p = std::make_unique<Plan>();
  p->type = &type;
  p->wire = &wt;
  p->entries.resize(wt.fields.size());
  // Each wire field takes the first record field with the same name. An unmatched wire field keeps
  // local -1 and is skipped when decoding. Record fields the wire lacks are left as they were.
  for (std::size_t j = 0; j < wt.fields.size(); ++j) {
    const WireField& wf = wt.fields[j];
    for (std::size_t i = 0; i < type.field_count; ++i) {
      if (wf.name != type.fields[i].name) continue;
      const TypeDesc& ft = *type.fields[i].type();
      if (auto err = Compatible(wf.id, ft, depth + 1)) {
        // The inner "gob: " prefix is dropped, so nested failures read as one chain: "gob: field
        // A.b: field B.c: ...".
        return Fail("gob: field " + std::string(type.qualified_name) + "." + wf.name + ": " +
                    (err->text.rfind("gob: ", 0) == 0 ? err->text.substr(5) : err->text));
      }
      p->entries[j].local = static_cast<int>(i);
      // The plan of a record inside the field, or inside its vector.
      const TypeDesc* flat = Flatten(&ft);
      std::int64_t rec_wire = wf.id;
      if (flat->kind == Kind::kSlice) {
        // at() finds the entry here, because the Compatible call that just succeeded looked up
        // this wire slice.
        rec_wire = types_.at(wf.id)->elem;
        flat = Flatten(flat->elem());
      }
      if (flat->kind == Kind::kStruct) {
        // That same Compatible call stored the plan under this exact key (the wire id and the
        // flattened record type), so at() finds it.
        p->entries[j].sub = plans_.at(std::make_pair(rec_wire, flat)).get();
      }
      break;
    }
  }
  plan = p.get();
  plans_.emplace(key, std::move(p));
  return std::nullopt;
}

// Takes bytes from memory_left_, the budget ReadBody resets for each value. The error names the
// configured limit, not what was left.
bool Decoder::Charge(std::size_t bytes, std::string& error) {
  if (bytes > memory_left_) {
    error = "gob: value needs more than " + std::to_string(limits_.max_value_memory) +
            " bytes of memory";
    return false;
  }
  memory_left_ -= bytes;
  return true;
}

// Fills the record field by field in wire order. Pointer fields get storage through emplace on the
// way down. Nested records and vectors of records use the entry's sub plan, and everything else
// goes through DecodeInto.
bool Decoder::DecodeStruct(const Plan& plan, void* record, Cursor& cur, std::string& error) {
  const WireType& wt = *plan.wire;
  return ForEachField(cur, wt.fields.size(), [&](std::size_t f) {
    const Plan::Entry& e = plan.entries[f];
    if (e.local < 0) return SkipValue(wt.fields[f].id, cur, error);
    const FieldDesc& fd = plan.type->fields[e.local];
    const TypeDesc* t = fd.type();
    void* dst = fd.address(record);
    while (t->kind == Kind::kPointer) {
      dst = t->emplace(dst);
      t = t->elem();
    }
    if (t->kind == Kind::kStruct) return DecodeStruct(*e.sub, dst, cur, error);
    if (t->kind == Kind::kSlice && e.sub != nullptr) {
      std::uint64_t n;
      // Every element takes at least one byte, so a count above the bytes left is malformed. It is
      // refused, and the memory charged, before the vector is resized.
      if (!cur.Uint(n) || n > cur.left()) return false;
      if (!Charge(static_cast<std::size_t>(n) * t->elem_size, error)) return false;
      t->resize(dst, static_cast<std::size_t>(n));
      const TypeDesc* et = t->elem();
      for (std::size_t i = 0; i < n; ++i) {
        void* elem = t->at(dst, i);
        const TypeDesc* flat = et;
        while (flat->kind == Kind::kPointer) {
          elem = flat->emplace(elem);
          flat = flat->elem();
        }
        if (!DecodeStruct(*e.sub, elem, cur, error)) return false;
      }
      return true;
    }
    return DecodeInto(wt.fields[f].id, *t, dst, cur, error);
  });
}

bool Decoder::DecodeInto(std::int64_t wire_id, const TypeDesc& type, void* value, Cursor& cur,
                         std::string& error) {
  switch (type.kind) {
    case Kind::kBool: {
      std::uint64_t v;
      if (!cur.Uint(v)) return false;
      *static_cast<bool*>(value) = v != 0;
      return true;
    }
    case Kind::kInt: {
      std::int64_t v;
      if (!cur.Int(v)) return false;
      if (!InRange(v, type.int_bytes)) {
        error = "gob: value " + std::to_string(v) + " out of range for " + LocalName(&type);
        return false;
      }
      StoreInt(value, type.int_bytes, v);
      return true;
    }
    case Kind::kUint: {
      std::uint64_t v;
      if (!cur.Uint(v)) return false;
      // The top bits must be clear: with int_bytes 2, the value 70000 has 70000 >> 16 equal to 1
      // and is refused.
      if (type.int_bytes < 8 && (v >> (type.int_bytes * 8)) != 0) {
        error = "gob: value " + std::to_string(v) + " out of range for " + LocalName(&type);
        return false;
      }
      StoreUint(value, type.int_bytes, v);
      return true;
    }
    case Kind::kString: {
      const std::uint8_t* data;
      std::size_t n;
      if (!cur.Bytes(data, n) || !Charge(n, error)) return false;
      static_cast<std::string*>(value)->assign(reinterpret_cast<const char*>(data), n);
      return true;
    }
    case Kind::kBytes: {
      const std::uint8_t* data;
      std::size_t n;
      if (!cur.Bytes(data, n) || !Charge(n, error)) return false;
      static_cast<std::vector<std::uint8_t>*>(value)->assign(data, data + n);
      return true;
    }
    case Kind::kStruct: {
      // Compatible built this plan when the outer plan was made. Its absence is reported rather
      // than assumed.
      auto it = plans_.find(std::make_pair(wire_id, &type));
      if (it == plans_.end()) {
        error = "gob: internal error: no plan";
        return false;
      }
      return DecodeStruct(*it->second, value, cur, error);
    }
    case Kind::kSlice: {
      std::uint64_t n;
      if (!cur.Uint(n) || n > cur.left()) return false;
      if (!Charge(static_cast<std::size_t>(n) * type.elem_size, error)) return false;
      // The wire slice that Compatible found for this field, so at() finds it.
      const std::int64_t elem_id = types_.at(wire_id)->elem;
      type.resize(value, static_cast<std::size_t>(n));
      for (std::size_t i = 0; i < n; ++i) {
        if (!DecodeInto(elem_id, *type.elem(), type.at(value, i), cur, error)) return false;
      }
      return true;
    }
    case Kind::kPointer:
      // Creates the pointee, then decodes into it under the same wire id.
      return DecodeInto(wire_id, *type.elem(), type.emplace(value), cur, error);
  }
  return false;
}

// Steps over one value without storing it. Bool, int, uint and float each take one unsigned
// number, complex takes two, and bytes and strings carry their own length.
bool Decoder::SkipValue(std::int64_t wire_id, Cursor& cur, std::string& error) {
  std::uint64_t u;
  const std::uint8_t* data;
  std::size_t n;
  switch (wire_id) {
    case internal::kBoolId:
    case internal::kIntId:
    case internal::kUintId:
    case internal::kFloatId:
      return cur.Uint(u);
    case internal::kBytesId:
    case internal::kStringId:
      return cur.Bytes(data, n);
    case internal::kComplexId:
      return cur.Uint(u) && cur.Uint(u);
    case internal::kInterfaceId:
      return SkipInterface(cur, error);
    default:
      break;
  }
  auto it = types_.find(wire_id);
  if (it == types_.end()) {  // excluded by validation
    error = "gob: cannot skip a value of " + WireName(wire_id);
    return false;
  }
  const WireType& wt = *it->second;
  switch (wt.kind) {
    case WireKind::kStruct:
      return ForEachField(cur, wt.fields.size(),
                          [&](std::size_t f) { return SkipValue(wt.fields[f].id, cur, error); });
    case WireKind::kArray:
    case WireKind::kSlice: {
      if (!cur.Uint(u) || u > cur.left()) return false;
      // Elements of these ids are single numbers, so they are stepped over without recursion.
      if (wt.elem == internal::kUintId || wt.elem == internal::kIntId ||
          wt.elem == internal::kBoolId) {
        for (std::uint64_t i = 0; i < u; ++i) {
          std::uint64_t ignored;
          if (!cur.Uint(ignored)) return false;
        }
        return true;
      }
      for (std::uint64_t i = 0; i < u; ++i) {
        if (!SkipValue(wt.elem, cur, error)) return false;
      }
      return true;
    }
    case WireKind::kMap:
      // Every pair takes at least two bytes, hence the limit of half the bytes left.
      if (!cur.Uint(u) || u > cur.left() / 2) return false;
      for (std::uint64_t i = 0; i < u; ++i) {
        if (!SkipValue(wt.key, cur, error) || !SkipValue(wt.elem, cur, error)) return false;
      }
      return true;
    case WireKind::kOpaque:
      return cur.Bytes(data, n);
  }
  return false;
}

bool Decoder::SkipInterface(Cursor& cur, std::string& error) {
  // The name of the concrete type; none for a nil interface value.
  const std::uint8_t* name;
  std::size_t n;
  if (!cur.Bytes(name, n)) return false;
  if (n == 0) return true;
  // The definitions the concrete type needs, each in a message of its own
  // when the encoder sends them with the value, then its type id.
  for (;;) {
    // When the current message is used up, the definitions and id go on in the next one, taken
    // from the given messages or from the stream.
    if (cur.left() == 0 && !NextMessage(cur, error)) return false;
    std::int64_t id;
    if (!cur.Int(id)) return false;
    // A non-negative id ends the definitions. A negative one defines type -id.
    if (id >= 0) break;
    // The smallest int64 has no positive counterpart to define.
    if (id == std::numeric_limits<std::int64_t>::min()) {
      error = "gob: invalid type id " + std::to_string(id);
      return false;
    }
    if (auto err = Define(-id, cur, cur.left())) {
      error = err->text;
      return false;
    }
    // Within one message, the count of a delimited value follows.
    std::uint64_t count;
    if (cur.left() != 0 && !cur.Uint(count)) return false;
  }
  // The value itself comes with its byte count, so it is skipped whole.
  std::uint64_t len;
  if (!cur.Uint(len) || len > cur.left()) return false;
  return cur.Skip(static_cast<std::size_t>(len));
}

// While ReadMessages runs, the next message comes from those given, and running out of them sets
// starved_ instead of an error, so the caller can offer one more. Otherwise it reads from the
// stream, where a clean end in the middle of a value is reported as an unexpected EOF.
bool Decoder::NextMessage(Cursor& cur, std::string& error) {
  if (!given_.empty()) {
    if (given_read_ == given_.size()) {
      starved_ = true;
      return false;
    }
    const std::span<const std::uint8_t> m = given_[given_read_++];
    if (m.empty()) {
      error = "gob: empty message";
      return false;
    }
    cur = Cursor(m.data(), m.size());
    return true;
  }
  const std::uint8_t* data;
  std::size_t size;
  if (auto err = ReadMessage(data, size)) {
    error = IsEof(err) ? kUnexpectedEof : err->text;
    return false;
  }
  cur = Cursor(data, size);
  return true;
}

// A body is any number of definitions followed by at most one value. A body holding only
// definitions returns with got_value false, and Next then reads another message. A value must use
// up the rest of its message.
Status Decoder::ReadBody(Cursor& cur, const TypeDesc* type, void* value, bool& got_value) {
  got_value = false;
  while (cur.left() != 0) {
    std::int64_t id;
    if (!cur.Int(id)) return Fail(kTruncated);
    if (id == 0 || id == std::numeric_limits<std::int64_t>::min()) {
      return Fail("gob: invalid type id " + std::to_string(id));
    }
    if (id < 0) {
      if (auto err = Define(-id, cur, cur.left())) return err;
      continue;
    }
    got_value = true;
    std::string error;
    if (type == nullptr) {
      // A record is read through, so that the stream stays in step should it
      // go on in later messages; anything else is left with its message.
      auto it = types_.find(id);
      std::size_t height;
      // A value that is not a valid record is counted as read but not stepped over, and the rest
      // of its message is ignored.
      if (it == types_.end() || it->second->kind != WireKind::kStruct || Validate(id, 0, height)) {
        return std::nullopt;
      }
      if (!SkipValue(id, cur, error)) return Fail(error.empty() ? kTruncated : error);
    } else {
      std::size_t height;
      if (auto err = Validate(id, 0, height)) return err;
      const Plan* plan;
      if (auto err = PlanFor(id, *type, plan, 0)) return err;
      // Each value starts with the full memory budget.
      memory_left_ = limits_.max_value_memory;
      if (!DecodeStruct(*plan, value, cur, error)) return Fail(error.empty() ? kTruncated : error);
    }
    if (cur.left() != 0) return Fail("gob: extra bytes after a value");
    return std::nullopt;
  }
  return std::nullopt;
}

// Reads messages until one carries a value. A clean end of the stream comes back as the kEofText
// error from ReadCount.
Status Decoder::Next(const TypeDesc* type, void* value) {
  for (;;) {
    const std::uint8_t* data;
    std::size_t size;
    if (auto err = ReadMessage(data, size)) return err;
    Cursor cur(data, size);
    bool got_value;
    if (auto err = ReadBody(cur, type, value, got_value)) return err;
    if (got_value) return std::nullopt;
  }
}

Status Decoder::ReadMessages(std::span<const std::span<const std::uint8_t>> messages,
                             const TypeDesc* type, void* value, Progress& progress) {
  progress = Progress{};
  if (messages.empty()) return std::nullopt;
  if (type != nullptr && type->kind != Kind::kStruct) {
    return Fail("gob: only records can be decoded");
  }
  given_ = messages;
  // The first message is read directly, so the count of consumed messages starts at 1.
  given_read_ = 1;
  starved_ = false;
  reading_defined_.clear();
  Status status;
  bool got_value = false;
  if (messages[0].empty()) {
    status = Fail("gob: empty message");
  } else {
    Cursor cur(messages[0].data(), messages[0].size());
    status = ReadBody(cur, type, value, got_value);
  }
  given_ = {};
  // The marks left by the previous starved reading are cleared whether or not they were met again,
  // so a definition is replayed only in the reading right after.
  for (std::int64_t id : replayed_)
    types_.at(id)->replayed = false;
  replayed_.clear();
  if (starved_) {
    // Read again later from the first message: what it defined this time
    // (first or again) is defined already, and will be read once more.
    for (std::int64_t id : reading_defined_)
      types_.at(id)->replayed = true;
    // The list moves into replayed_, where the next call clears the marks again.
    replayed_.swap(reading_defined_);
    reading_defined_.clear();
    return std::nullopt;
  }
  reading_defined_.clear();
  progress.used = given_read_;
  progress.value = got_value;
  return status;
}

Status Decoder::DecodeValue(const TypeDesc& type, void* value) {
  // Only records can be the target of a value, as ReadMessages also requires.
  if (type.kind != Kind::kStruct) return Fail("gob: only records can be decoded");
  return Next(&type, value);
}

Status Decoder::Skip() {
  return Next(nullptr, nullptr);
}

}  // namespace gob
