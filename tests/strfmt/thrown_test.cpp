// The text of thrown values, one rule for every place that writes a fault.
#include "strfmt/thrown.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "reflect/reflect.h"
#include "strfmt/strfmt.h"

namespace thrown {

// Has only an Error method, whose text is what ThrownText is expected to give for a thrown
// Described.
struct Described {
  std::string What;
  std::string Error() const { return "described: " + What; }
};
REFLECT_RECORD(thrown, Described, (), (What))

struct Named {
  int N = 0;
  std::string String() const { return "named " + std::to_string(N); }
};
REFLECT_RECORD(thrown, Named, (), (N))

// Its Error method throws a value of its own type.
struct Recursive {
  // Throwing inside Error means the method yields no text, so ThrownText is expected to name the
  // type instead.
  int Depth = 0;
  std::string Error() const { throw Recursive{Depth + 1}; }
};
REFLECT_RECORD(thrown, Recursive, (), (Depth))

struct Unknown {
  // Has no REFLECT_RECORD, unlike the types above, and the first test expects a thrown Unknown to
  // be named by its type.
  int X = 0;
};

}  // namespace thrown

namespace {

// Returns what ThrownText gives for whatever thrower throws. If nothing is thrown it returns a
// sentinel string, which matches no expected value.
std::optional<std::string> TextOf(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (...) {
    return strfmt::ThrownText(std::current_exception());
  }
  return "nothing thrown";
}

TEST(ThrownTextTest, OneTextPerKindOfValue) {
  // Static so the capture-free lambda below can throw it.
  static thrown::Unknown unknown;
  struct Case {
    std::string name;
    std::function<void()> thrower;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"std::exception", [] { throw std::runtime_error("boom"); }, "boom"},
      {"std::string", [] { throw std::string("text"); }, "text"},
      {"string literal", [] { throw "literal"; }, "literal"},
      {"std::string_view", [] { throw std::string_view("view"); }, "view"},
      {"int", [] { throw 42; }, "42"},
      {"unsigned long long", [] { throw 18446744073709551615ULL; }, "18446744073709551615"},
      {"double as %v writes it", [] { throw 1e21; }, "1e+21"},
      {"float", [] { throw 0.1f; }, "0.1"},
      {"bool", [] { throw false; }, "false"},
      {"char", [] { throw 'x'; }, "x"},
      {"null pointer", [] { throw static_cast<thrown::Unknown*>(nullptr); }, "<nil>"},
      {"described error", [] { throw thrown::Described{"bad"}; }, "described: bad"},
      {"described stringer", [] { throw thrown::Named{3}; }, "named 3"},
      {"reflect::error", [] { throw reflect::error(thrown::Described{"held"}); },
       "described: held"},
      {"method that throws: named by its type", [] { throw thrown::Recursive{}; },
       "exception of type thrown::Recursive"},
      {"unknown type", [] { throw unknown; }, "exception of type thrown::Unknown"},
      {"nullptr carries no value", [] { throw nullptr; }, std::nullopt},
      {"empty reflect::error", [] { throw reflect::error(); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextOf(c.thrower), c.want);
  }
  // A null exception_ptr also carries no value, so it yields nullopt.
  EXPECT_EQ(strfmt::ThrownText(nullptr), std::nullopt);
}

TEST(ThrownTextTest, ReflectedTypesAreWrittenAsPercentV) {
  // Once reflected, a type without methods is written field by field.
  EXPECT_EQ(strfmt::Sprintf("%v", thrown::Unknown{5}), "{5}");
  EXPECT_EQ(TextOf([] { throw thrown::Unknown{6}; }), "{6}");
}

}  // namespace
