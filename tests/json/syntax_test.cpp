// Well-formedness: every malformed input fails with a SyntaxError before
// anything is read, with a clear text and the offset of the problem.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"

namespace {

struct Target {
  std::string A;
  std::optional<std::vector<double>> B;
};
REFLECT_RECORD(test, Target, (), (A, B))

struct SyntaxCase {
  std::string input;
  std::string message;
  std::int64_t offset;
};

TEST(JsonSyntaxTest, MalformedInputGivesSyntaxErrorWithOffset) {
  const std::vector<SyntaxCase> cases = {
      {"", "unexpected end of JSON input", 0},
      {"  \n", "unexpected end of JSON input", 3},
      {"{", "unexpected end of JSON input", 1},
      {"[", "unexpected end of JSON input", 1},
      {"{\"A\":", "unexpected end of JSON input", 5},
      {"{\"A\":\"abc", "unexpected end of JSON input", 9},
      {"{\"A\":\"abc\\", "unexpected end of JSON input", 10},
      {"{\"A\":\"\\u12", "unexpected end of JSON input", 10},
      {"-", "unexpected end of JSON input", 1},
      {"1.", "unexpected end of JSON input", 2},
      {"1e", "unexpected end of JSON input", 2},
      {"1e+", "unexpected end of JSON input", 3},
      {"tru", "unexpected end of JSON input", 3},
      {"{\"A\":1}x", "invalid character 'x' after top-level value", 8},
      {"{\"A\" 1}", "invalid character '1' after object key", 6},
      {"{\"A\":1,}", "invalid character '}' looking for beginning of object key string", 8},
      {"{,}", "invalid character ',' looking for beginning of object key string", 2},
      {"[1,]", "invalid character ']' looking for beginning of value", 4},
      {"[1 2]", "invalid character '2' after array element", 4},
      {"{\"A\":1 \"B\":2}", "invalid character '\"' after object key:value pair", 8},
      {"\"\\q\"", "invalid character 'q' in string escape code", 3},
      {"\"\\u12\"", "invalid character '\"' in \\u hexadecimal character escape", 6},
      {"\"a\tb\"", "invalid character '\\t' in string literal", 3},
      {std::string("\"a\x01\""), "invalid character '\\x01' in string literal", 3},
      {"01", "invalid character '1' after top-level value", 2},
      {"-x", "invalid character 'x' in numeric literal", 2},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal", 3},
      {"1e+x", "invalid character 'x' in exponent of numeric literal", 4},
      {"trux", "invalid character 'x' in literal true (expecting 'e')", 4},
      {"nil", "invalid character 'i' in literal null (expecting 'u')", 2},
      {"+1", "invalid character '+' looking for beginning of value", 1},
      {"\xff", "invalid character '\\xff' looking for beginning of value", 1},
      {"'a'", "invalid character '\\'' looking for beginning of value", 1},
      {"[1]]", "invalid character ']' after top-level value", 4},
      {"{\"A\":1]", "invalid character ']' after object key:value pair", 7},
  };
  for (const SyntaxCase& c : cases) {
    SCOPED_TRACE(c.input);
    Target t{"unchanged", std::nullopt};
    reflect::error err = json::Unmarshal(c.input, t);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.type()->Name(), "SyntaxError");
    EXPECT_EQ(err.Error(), c.message);
    const auto& e = *static_cast<const json::SyntaxError*>(err.ref().word);
    EXPECT_EQ(e.Offset, c.offset);
    EXPECT_EQ(t.A, "unchanged");
  }
}

// Strings that end within a few dozen bytes are checked in one step, longer
// ones in blocks of 64 bytes after their first 32; a byte that needs more
// care anywhere in them must still be found, with the same text and offset.
TEST(JsonSyntaxTest, StringsAreCheckedWhereverTheirBytesStand) {
  struct Bad {
    std::string bytes;
    std::string message;
    std::size_t at;  // the offending byte within `bytes`
  };
  const std::vector<Bad> bads = {
      {"\t", "invalid character '\\t' in string literal", 0},
      {"\x01", "invalid character '\\x01' in string literal", 0},
      {"\\q", "invalid character 'q' in string escape code", 1},
  };
  const std::string tail = ", \"" + std::string(40, 'z') + "\"]";
  for (std::size_t before = 0; before < 200; ++before) {
    for (const Bad& bad : bads) {
      const std::string input = "[\"" + std::string(before, 'a') + bad.bytes + "b\"" + tail;
      SCOPED_TRACE(input);
      std::vector<std::string> v;
      reflect::error err = json::Unmarshal(input, v);
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Error(), bad.message);
      EXPECT_EQ(static_cast<const json::SyntaxError*>(err.ref().word)->Offset,
                static_cast<std::int64_t>(2 + before + bad.at + 1));
    }
    for (const std::string& good : {std::string("\\n"), std::string("\xc3\xa9"),
                                    std::string("\xff"), std::string("\\u00e9")}) {
      const std::string input = "[\"" + std::string(before, 'a') + good + "b\"" + tail;
      SCOPED_TRACE(input);
      std::vector<std::string> v;
      ASSERT_FALSE(json::Unmarshal(input, v));
      ASSERT_EQ(v.size(), 2u);
      const std::string want = good == "\\n"       ? "\n"
                               : good == "\xff"    ? "\xef\xbf\xbd"
                               : good == "\\u00e9" ? "\xc3\xa9"
                                                   : good;
      EXPECT_EQ(v[0], std::string(before, 'a') + want + "b");
      EXPECT_EQ(v[1], std::string(40, 'z'));
    }
  }
}

TEST(JsonSyntaxTest, NothingIsSetWhenTheEndIsMalformed) {
  Target t;
  reflect::error err = json::Unmarshal(R"({"A":"set","B":[1,2]} trailing)", t);
  ASSERT_TRUE(err);
  EXPECT_EQ(t.A, "");
  EXPECT_FALSE(t.B.has_value());
}

TEST(JsonSyntaxTest, WhiteSpaceAroundTheValueIsAllowed) {
  Target t;
  EXPECT_FALSE(json::Unmarshal(" \t\r\n{ \"A\" : \"x\" , \"B\" : [ 1 , 2 ] } \n", t));
  EXPECT_EQ(t.A, "x");
  ASSERT_TRUE(t.B.has_value());
  EXPECT_EQ(t.B->size(), 2u);
}

// Runs of white space are passed over several bytes at a time: every run
// length across those steps, of blanks alone and with line feeds, tabs and
// carriage returns among them, between every pair of tokens; and a byte that
// is not white space (a form feed) ending a run is found where it stands.
TEST(JsonSyntaxTest, WhiteSpaceRunsOfEveryLengthAreSkipped) {
  const std::vector<std::string> tokens = {"{", "\"A\"", ":", "\"x\"", ",", "\"B\"", ":",
                                           "[", "1",     ",", "2",     "]", "}"};
  for (const char* fill : {" ", "\n   ", " \t \r\n        "}) {
    for (std::size_t len = 0; len <= 20; ++len) {
      std::string run;
      for (std::size_t k = 0; k < len; ++k)
        run += fill[k % std::char_traits<char>::length(fill)];
      std::string input = run;
      for (const std::string& token : tokens)
        input += token + run;
      SCOPED_TRACE(input);
      Target t;
      EXPECT_FALSE(json::Unmarshal(input, t));
      EXPECT_EQ(t.A, "x");
      ASSERT_TRUE(t.B.has_value());
      EXPECT_EQ(t.B->size(), 2u);

      const std::string bad = "{\"A\":" + run + "\f\"x\"}";
      reflect::error err = json::Unmarshal(bad, t);
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Error(), "invalid character '\\f' looking for beginning of value");
      EXPECT_EQ(static_cast<const json::SyntaxError*>(err.ref().word)->Offset,
                static_cast<std::int64_t>(5 + len + 1));
    }
  }
}

TEST(JsonSyntaxTest, NestingIsLimitedWithoutExhaustingTheStack) {
  {
    std::string deep(json::kMaxDepth, '[');
    deep += std::string(json::kMaxDepth, ']');
    Target t;
    reflect::error err = json::Unmarshal(deep, t);
    ASSERT_TRUE(err);  // well-formed, but an array is no record
    EXPECT_EQ(err.type()->Name(), "UnmarshalTypeError");
  }
  for (std::size_t n : {json::kMaxDepth + 1, std::size_t{1'000'000}}) {
    SCOPED_TRACE(n);
    Target t;
    reflect::error err = json::Unmarshal(std::string(n, '['), t);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.type()->Name(), "SyntaxError");
    EXPECT_EQ(err.Error(), "exceeded max depth of 10000 nested arrays and objects");
    EXPECT_EQ(static_cast<const json::SyntaxError*>(err.ref().word)->Offset, 10001);
  }
  // Deep nesting in a member that is skipped is read without recursion.
  std::string skipped =
      "{\"Unknown\":" + std::string(9000, '[') + std::string(9000, ']') + ",\"A\":\"after\"}";
  Target t;
  EXPECT_FALSE(json::Unmarshal(skipped, t));
  EXPECT_EQ(t.A, "after");
}

TEST(JsonSyntaxTest, EveryTruncationOfAValidDocumentFails) {
  const std::string doc =
      R"({"A":"t\u00e9xt \ud83d\ude00","B":[1.5,-2e3,0],"C":{"D":[true,false,null]}})";
  Target full;
  ASSERT_FALSE(json::Unmarshal(doc, full));
  for (std::size_t n = 0; n < doc.size(); ++n) {
    SCOPED_TRACE(n);
    // An exact-size heap copy, so that reading past the end is caught by
    // the address sanitizer.
    const std::vector<char> cut(doc.begin(), doc.begin() + static_cast<std::ptrdiff_t>(n));
    Target t;
    reflect::error err = json::Unmarshal(std::string_view(cut.data(), cut.size()), t);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.type()->Name(), "SyntaxError");
  }
}

}  // namespace
