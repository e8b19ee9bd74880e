// Types shared by the printer's tests.
#ifndef TESTS_BLURT_TEST_TYPES_H_
#define TESTS_BLURT_TEST_TYPES_H_

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "reflect/reflect.h"

namespace testtypes {

struct N {
  N* Next = nullptr;
};
REFLECT_RECORD(testtypes, N, (), (Next))

struct P {
  int A = 1;
  std::string B = "x";
};
REFLECT_RECORD(testtypes, P, (), (A, B))

struct Bytes {
  std::vector<std::uint8_t> Data;
};
REFLECT_RECORD(testtypes, Bytes, (), (Data))

struct Slots {
  reflect::error Err;
  reflect::Any X;
};
REFLECT_RECORD(testtypes, Slots, (), (Err, X))

struct Twins {
  P* A = nullptr;
  P* B = nullptr;
};
REFLECT_RECORD(testtypes, Twins, (), (A, B))

enum class MyByte : std::uint8_t {};
REFLECT_NAMED(testtypes, MyByte)

class Hidden {
  REFLECT_CLASS(testtypes, Hidden, (), (), (quad_, text_))

 public:
  Hidden(std::array<std::uint8_t, 4> q, std::string t) : quad_(q), text_(std::move(t)) {}

 private:
  std::array<std::uint8_t, 4> quad_;
  std::string text_;
};

// Prints through String, a value method.
struct Stringer {
  int n = 0;
  std::string String() const { return "stringer-" + std::to_string(n); }
};
REFLECT_RECORD(testtypes, Stringer, (), (n))

// Has both methods: the error text wins.
struct Both {
  int n = 0;
  std::string Error() const { return "error-text"; }
  std::string String() const { return "string-text"; }
};
REFLECT_RECORD(testtypes, Both, (), (n))

// String with an appending form, which the dump makes its text with.
struct Appender {
  int n = 0;
  std::string String() const {
    std::string s;
    AppendString(s);
    return s;
  }
  void AppendString(std::string& out) const { out += "appender-" + std::to_string(n); }
};
REFLECT_RECORD(testtypes, Appender, (), (n))

// Declares its own String and inherits the base's appending form, which
// does not give its text.
struct OwnString : Appender {
  std::string String() const { return "own-string"; }
};
REFLECT_RECORD(testtypes, OwnString, (Appender), ())

// String needs an addressable value (a non-const member function).
struct RefStringer {
  int n = 0;
  std::string String() { return "ref-stringer"; }
};
REFLECT_RECORD(testtypes, RefStringer, (), (n))

struct HoldsRef {
  RefStringer R;
};
REFLECT_RECORD(testtypes, HoldsRef, (), (R))

class HoldsHidden {
  REFLECT_CLASS(testtypes, HoldsHidden, (), (Public), (private_))

 public:
  Stringer Public{1};

 private:
  Stringer private_{2};
};

// String faults with the given text, or with no value (a thrown nullptr).
struct Thrower {
  bool no_value = false;
  std::string String() const {
    if (no_value) throw nullptr;
    throw std::string("kaboom");
  }
};
REFLECT_RECORD(testtypes, Thrower, (), (no_value))

struct Deep {
  std::unique_ptr<Deep> Next;
};
REFLECT_RECORD(testtypes, Deep, (), (Next))

}  // namespace testtypes

// The address as the printer writes it.
inline std::string Hex(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", reinterpret_cast<unsigned long>(p));
  return buf;
}

#endif  // TESTS_BLURT_TEST_TYPES_H_
