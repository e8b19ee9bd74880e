/*
 * Turns in-memory records, described by TypeDesc tables, into a gob stream. Each EncodeValue call
 * first gives ids to record and vector types not yet seen and sends one definition message for
 * each. It then sends one message holding the record's id and its encoded fields. Every message is
 * framed by BeginMessage and EndMessage, which reserve room for the byte count and then close the
 * gap. defined_ and next_id_ persist across calls, so a type is defined once per encoder and later
 * values refer to it by id; a failed call restores both and trims the output to its old size.
 */
#include "gob/encoder.h"

#include <cstring>
#include <string>

#include "gob/framing.h"
#include "wire.h"

namespace gob {
namespace {

using internal::AppendBytes;
using internal::AppendInt;
using internal::AppendString;
using internal::AppendUint;

// Pointer layers carry no id or definition of their own, so *T and **T are looked up and encoded
// as T.
const TypeDesc* Flatten(const TypeDesc* t) {
  while (t->kind == Kind::kPointer)
    t = t->elem();
  return t;
}

// The predefined id of a basic kind, or 0 for records and vectors.
std::int64_t BasicId(Kind kind) {
  switch (kind) {
    case Kind::kBool:
      return internal::kBoolId;
    case Kind::kInt:
      return internal::kIntId;
    case Kind::kUint:
      return internal::kUintId;
    case Kind::kString:
      return internal::kStringId;
    case Kind::kBytes:
      return internal::kBytesId;
    default:
      return 0;
  }
}

std::string GoName(const TypeDesc* t);

// Vector elements that are records travel as pointers, as in Go's []*T.
std::string ElemName(const TypeDesc* t) {
  return t->kind == Kind::kStruct ? "*" + std::string(t->qualified_name) : GoName(t);
}

// Go's spelling of a type, used to name vector types in their definitions.
std::string GoName(const TypeDesc* t) {
  switch (t->kind) {
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
      return t->int_bytes == 8 ? "int64" : "int" + std::to_string(t->int_bytes * 8);
    case Kind::kUint:
      return t->int_bytes == 8 ? "uint64" : "uint" + std::to_string(t->int_bytes * 8);
    case Kind::kString:
      return "string";
    case Kind::kBytes:
      return "[]uint8";
    case Kind::kStruct:
      return t->qualified_name;
    case Kind::kSlice:
      // A vector of records is spelled "[]*" plus the record's qualified name, through ElemName.
      return "[]" + ElemName(t->elem());
    case Kind::kPointer:
      return "*" + GoName(t->elem());
  }
  return "";
}

// Reads a signed integer of 1, 2 or 4 bytes through memcpy, so the address need not be aligned,
// and sign-extends it; e.g. an int8 holding -1 returns -1. Any other width is read as 8 bytes.
std::int64_t LoadInt(const void* p, std::size_t bytes) {
  switch (bytes) {
    case 1: {
      std::int8_t v;
      std::memcpy(&v, p, 1);
      return v;
    }
    case 2: {
      std::int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case 4: {
      std::int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    default: {
      std::int64_t v;
      std::memcpy(&v, p, 8);
      return v;
    }
  }
}

// Same reading as LoadInt but zero-extended, so a uint8 holding 255 returns 255.
std::uint64_t LoadUint(const void* p, std::size_t bytes) {
  std::uint64_t v = 0;
  switch (bytes) {
    case 1:
      return *static_cast<const std::uint8_t*>(p);
    case 2: {
      std::uint16_t w;
      std::memcpy(&w, p, 2);
      return w;
    }
    case 4: {
      std::uint32_t w;
      std::memcpy(&w, p, 4);
      return w;
    }
    default:
      std::memcpy(&v, p, 8);
      return v;
  }
}

// Whether a record member holding `v` is left out, as gob leaves out zero
// values; a record is always sent.
bool Omitted(const TypeDesc& t, const void* v) {
  switch (t.kind) {
    case Kind::kBool:
      return !*static_cast<const bool*>(v);
    case Kind::kInt:
    case Kind::kUint:
      // Signed members are tested through LoadUint as well, which is enough because only equality
      // with zero matters.
      return LoadUint(v, t.int_bytes) == 0;
    case Kind::kString:
      return static_cast<const std::string*>(v)->empty();
    case Kind::kBytes:
      return static_cast<const std::vector<std::uint8_t>*>(v)->empty();
    case Kind::kStruct:
      return false;
    case Kind::kSlice:
      return t.size(v) == 0;
    case Kind::kPointer: {
      const void* target = t.get(v);
      // An absent pointer is left out, and so is one whose target would itself be left out.
      return target == nullptr || Omitted(*t.elem(), target);
    }
  }
  return false;
}

// Reserves room for a message's byte count; returns the message's start.
std::size_t BeginMessage(std::vector<std::uint8_t>& out) {
  std::size_t start = out.size();
  // Reserving the largest encoded uint size means any byte count fits in front of the body.
  out.resize(start + internal::kMaxUintBytes);
  return start;
}

// Writes the byte count of the message begun at `start` and closes the gap.
Status EndMessage(std::vector<std::uint8_t>& out, std::size_t start) {
  std::size_t body_start = start + internal::kMaxUintBytes;
  std::size_t body = out.size() - body_start;
  // On failure the reserved bytes and body stay in out; EncodeValue trims them.
  if (body > kMaxMessageSize) {
    return Error{MessageTooLargeText(body, kMaxMessageSize)};
  }
  std::uint8_t count[internal::kMaxUintBytes];
  std::size_t n = internal::PutUint(count, body);
  std::memcpy(out.data() + start, count, n);
  // A shorter count leaves a gap; e.g. a count that encodes in one byte moves the body left by
  // kMaxUintBytes - 1 so it directly follows the count.
  if (n != internal::kMaxUintBytes) {
    std::memmove(out.data() + start + n, out.data() + body_start, body);
    out.resize(start + n + body);
  }
  return std::nullopt;
}

void AppendCommonType(std::vector<std::uint8_t>& out, std::string_view name, std::int64_t id) {
  // Fields are written as deltas: with a name, Name is field 1 and Id follows at delta 1; without
  // one, Name is skipped and Id is reached by delta 2. The final 0 closes CommonType.
  if (!name.empty()) {
    AppendUint(out, 1);  // Name
    AppendString(out, name);
    AppendUint(out, 1);  // Id
  } else {
    AppendUint(out, 2);  // Id
  }
  AppendInt(out, id);
  AppendUint(out, 0);
}

}  // namespace

// Returns the predefined id for a basic kind, the assigned id for a record or vector, or 0 when
// the type has none yet; the search is linear over defined_.
std::int64_t Encoder::IdOf(const TypeDesc* type) const {
  type = Flatten(type);
  if (std::int64_t basic = BasicId(type->kind); basic != 0) return basic;
  for (const Defined& d : defined_) {
    if (d.type == type) return d.id;
  }
  return 0;
}

// Gives ids depth-first. A record is added before its fields, so a record reaching itself through
// a field finds its own id and recursion stops. A vector is added after its element. The name is
// fixed on the first visit, so a record first met as a vector element keeps an empty name.
void Encoder::Assign(const TypeDesc* type, bool as_element) {
  type = Flatten(type);
  if (IdOf(type) != 0) return;
  if (type->kind == Kind::kStruct) {
    defined_.push_back({type, next_id_++, as_element ? std::string() : std::string(type->name)});
    for (std::size_t i = 0; i < type->field_count; ++i)
      Assign(type->fields[i].type(), false);
  } else if (type->kind == Kind::kSlice) {
    Assign(type->elem(), true);
    // E.g. for a vector of T where T has a field of that vector type, Assign(T) already adds the
    // vector through T's field, so adding it here again would duplicate it.
    if (IdOf(type) != 0) return;  // reached again through the element
    defined_.push_back({type, next_id_++, as_element ? std::string() : GoName(type)});
  }
}

void Encoder::AppendDefinition(const Defined& d, std::vector<std::uint8_t>& out) const {
  std::size_t start = BeginMessage(out);
  // A negative id marks the message as a type definition rather than a value.
  AppendInt(out, -d.id);
  if (d.type->kind == Kind::kStruct) {
    // The delta from 0 to the branch's field number plus one selects the struct or slice branch of
    // wireType.
    AppendUint(out, internal::kWireStruct + 1);
    AppendUint(out, 1);  // CommonType
    AppendCommonType(out, d.name, d.id);
    // A record without fields leaves the Field list out, as zero values are left out.
    if (d.type->field_count != 0) {
      AppendUint(out, 1);  // Field
      AppendUint(out, d.type->field_count);
      for (std::size_t i = 0; i < d.type->field_count; ++i) {
        const FieldDesc& f = d.type->fields[i];
        AppendUint(out, 1);  // Name
        AppendString(out, f.name);
        AppendUint(out, 1);  // Id
        AppendInt(out, IdOf(f.type()));
        AppendUint(out, 0);
      }
    }
    AppendUint(out, 0);  // end of structType
  } else {
    AppendUint(out, internal::kWireSlice + 1);
    AppendUint(out, 1);  // CommonType
    AppendCommonType(out, d.name, d.id);
    AppendUint(out, 1);  // Elem
    AppendInt(out, IdOf(d.type->elem()));
    AppendUint(out, 0);  // end of sliceType
  }
  AppendUint(out, 0);  // end of wireType
  // A definition is far below the message limit.
  (void)EndMessage(out, start);
}

// Requires that Assign has already given type an id, since the index search below has no bound. A
// type's definition is appended before those of the types it refers to.
void Encoder::SendDefinitions(const TypeDesc* type, std::size_t first_new, std::vector<bool>& sent,
                              std::vector<std::uint8_t>& out) const {
  type = Flatten(type);
  if (BasicId(type->kind) != 0) return;
  std::size_t index = 0;
  while (defined_[index].type != type)
    ++index;
  // Types defined before first_new went out in an earlier call; sent stops a type reached twice
  // from being sent twice.
  if (index < first_new || sent[index - first_new]) return;
  sent[index - first_new] = true;
  AppendDefinition(defined_[index], out);
  if (type->kind == Kind::kStruct) {
    for (std::size_t i = 0; i < type->field_count; ++i) {
      SendDefinitions(type->fields[i].type(), first_new, sent, out);
    }
  } else {
    SendDefinitions(type->elem(), first_new, sent, out);
  }
}

Status Encoder::EncodeBody(const TypeDesc& type, const void* value,
                           std::vector<std::uint8_t>& out) const {
  switch (type.kind) {
    case Kind::kBool:
      out.push_back(*static_cast<const bool*>(value) ? 1 : 0);
      return std::nullopt;
    case Kind::kInt:
      AppendInt(out, LoadInt(value, type.int_bytes));
      return std::nullopt;
    case Kind::kUint:
      AppendUint(out, LoadUint(value, type.int_bytes));
      return std::nullopt;
    case Kind::kString:
      AppendString(out, *static_cast<const std::string*>(value));
      return std::nullopt;
    case Kind::kBytes: {
      const auto& bytes = *static_cast<const std::vector<std::uint8_t>*>(value);
      AppendBytes(out, bytes.data(), bytes.size());
      return std::nullopt;
    }
    case Kind::kStruct: {
      void* record = const_cast<void*>(value);  // only read
      // E.g. if only fields 0 and 2 are sent, deltas 1 and then 2 are written, and the 0 below
      // ends the record.
      std::size_t last = 0;                     // field number + 1 of the last field sent
      for (std::size_t i = 0; i < type.field_count; ++i) {
        const FieldDesc& f = type.fields[i];
        const TypeDesc& ft = *f.type();
        const void* member = f.address(record);
        if (Omitted(ft, member)) continue;
        AppendUint(out, i + 1 - last);
        last = i + 1;
        if (auto err = EncodeBody(ft, member, out)) return err;
      }
      out.push_back(0);
      return std::nullopt;
    }
    case Kind::kSlice: {
      std::size_t n = type.size(value);
      // The count comes first, then every element; elements are never omitted.
      AppendUint(out, n);
      const TypeDesc& elem = *type.elem();
      void* vec = const_cast<void*>(value);  // only read
      for (std::size_t i = 0; i < n; ++i) {
        if (auto err = EncodeBody(elem, type.at(vec, i), out)) return err;
      }
      return std::nullopt;
    }
    case Kind::kPointer: {
      const void* target = type.get(value);
      // Absent pointers in record fields were already skipped by Omitted, so this is reached
      // through vector elements.
      if (target == nullptr) return Error{"gob: cannot encode an absent element of a vector"};
      return EncodeBody(*type.elem(), target, out);
    }
  }
  return std::nullopt;
}

Status Encoder::EncodeValue(const TypeDesc& type, const void* value,
                            std::vector<std::uint8_t>& out) {
  if (type.kind != Kind::kStruct) return Error{"gob: only records can be encoded"};
  // The output size, the defined_ length and next_id_ are saved so a failure can undo this call's
  // definitions and bytes.
  const std::size_t out_size = out.size();
  const std::size_t first_new = defined_.size();
  const std::int64_t next_id = next_id_;
  Assign(&type, false);
  if (defined_.size() != first_new) {
    std::vector<bool> sent(defined_.size() - first_new, false);
    SendDefinitions(&type, first_new, sent, out);
  }
  std::size_t start = BeginMessage(out);
  // A positive id starts a value message.
  AppendInt(out, IdOf(&type));
  Status status = EncodeBody(type, value, out);
  if (!status) status = EndMessage(out, start);
  // After rollback, the types this call added are assigned and defined again by the next call that
  // needs them.
  if (status) {
    out.resize(out_size);
    defined_.erase(defined_.begin() + static_cast<std::ptrdiff_t>(first_new), defined_.end());
    next_id_ = next_id;
  }
  return status;
}

}  // namespace gob
