// The error kinds of the JSON reader and of base64 decoding.
//
// Each kind is a described record with an Error() method, so it converts to
// reflect::error and its short type name ("SyntaxError", "UnmarshalTypeError",
// "CorruptInputError") identifies the kind wherever errors are reported.
#ifndef JSON_ERRORS_H_
#define JSON_ERRORS_H_

#include <cstdint>
#include <string>

#include "reflect/describe.h"

namespace json {

// The input is not one well-formed JSON value. Offset is the number of
// input bytes read when the problem was found: the bad byte included, or
// the whole input when it ended too early.
struct SyntaxError {
  std::string Msg;
  std::int64_t Offset = 0;

  // The description of the problem, e.g. "unexpected end of JSON input".
  std::string Error() const { return Msg; }
};
REFLECT_RECORD(json, SyntaxError, (), (Msg, Offset))

// A JSON value did not fit the type of the value it was read into.
//
// Value names the JSON value's kind ("string", "number", "bool", "array",
// "object"; for a number that does not fit, "number " and its text); Type
// is the target's type name ("string", "[]uint8", "kinesis.Record").
// Struct is the qualified name of the record whose member was being read
// and Field the path of JSON member names from the top ("Records.awsRegion");
// both are empty when the target is the top-level value. Offset is the
// input position just after the offending value.
struct UnmarshalTypeError {
  std::string Value;
  std::string Type;
  std::int64_t Offset = 0;
  std::string Struct;
  std::string Field;

  // "json: cannot unmarshal <Value> into <Struct>.<member> of type <Type>",
  // where <member> is the last name of Field; for the top-level value
  // "json: cannot unmarshal <Value> into value of type <Type>".
  std::string Error() const;
};
REFLECT_RECORD(json, UnmarshalTypeError, (), (Value, Type, Offset, Struct, Field))

// Base64 text that is not valid standard, padded base64. Offset is the
// position of the problem in the text.
struct CorruptInputError {
  std::int64_t Offset = 0;

  // "illegal base64 data at input byte <Offset>".
  std::string Error() const;
};
REFLECT_RECORD(json, CorruptInputError, (), (Offset))

// A value that JSON cannot represent, such as a NaN or infinite number.
struct UnsupportedValueError {
  std::string Str;

  // "json: unsupported value: <Str>".
  std::string Error() const { return "json: unsupported value: " + Str; }
};
REFLECT_RECORD(json, UnsupportedValueError, (), (Str))

}  // namespace json

#endif  // JSON_ERRORS_H_
