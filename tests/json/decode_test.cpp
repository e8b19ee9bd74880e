// Reading well-formed JSON into records, sequences, texts and numbers.
#include <gtest/gtest.h>

#include <array>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace test_records {

// A record with a reader of its own that fails on anything but a number.
struct Stamp {
  // -1 marks that no value was ever stored, so a test can tell a failed read from one that stored
  // zero.
  double seconds = -1;
  // Counts calls to UnmarshalJSON, so tests can check the reader ran exactly once per value.
  int calls = 0;
  // Receives the raw JSON text of the value and parses it as a double. On failure it returns that
  // error unchanged, and seconds keeps its old value.
  reflect::error UnmarshalJSON(std::string_view raw) {
    ++calls;
    double s = 0;
    if (reflect::error err = json::Unmarshal(raw, s)) return err;
    seconds = s;
    return {};
  }
};
// The first argument becomes the prefix in error texts, as test.Outer and test.Inner show.
REFLECT_RECORD(test, Stamp, (), ())

struct Inner {
  std::string Name;
  std::string Value;
  Stamp When;
};
// Name and Value have no JSON names of their own, so their C++ names are matched, in any letter
// case.
REFLECT_RECORD(test, Inner, (), (Name, Value, When))

struct Outer {
  std::string Region;
  std::string SourceArn;
  std::string Kelvin;
  std::string Sun;
  // Optional, so an absent or null sequence can be told apart from an empty one.
  std::optional<std::vector<Inner>> Items;
  // Read either from a base64 text or from an array of whole numbers from 0 to 255.
  std::optional<std::vector<std::uint8_t>> Bytes;
  // Not optional, so null empties it instead of making it absent.
  std::vector<std::string> Tags;
  Inner One;
  double Number = 0;
  std::int8_t Small = 0;
  std::uint16_t Port = 0;
  std::int64_t Big = 0;
  float Single = 0;
  bool Flag = false;
};
REFLECT_RECORD(test, Outer, (),
               (Region, SourceArn, Kelvin, Sun, Items, Bytes, Tags, One, Number, Small, Port, Big,
                Single, Flag))

constexpr std::array<json::MemberName, 5> json_names(const Outer*) {
  return {{{"Region", "awsRegion"},
           {"SourceArn", "eventSourceARN"},
           {"Kelvin", "kind"},
           {"Sun", "sun"},
           {"Items", "items"}}};
}

constexpr std::array<json::MemberName, 1> json_names(const Inner*) {
  return {{{"When", "when"}}};
}

// Members whose JSON names have the lengths at which names are compared
// in different ways.
struct Names {
  std::string Short;
  std::string Medium;
  std::string Long;
  std::string Longest;
};
REFLECT_RECORD(test, Names, (), (Short, Medium, Long, Longest))

constexpr std::array<json::MemberName, 4> json_names(const Names*) {
  return {{{"Short", "abc"},
           {"Medium", "partitionKey"},
           {"Long", "invokeIdentityArn"},
           {"Longest", "approximateArrivalTimestamp01234"}}};
}

}  // namespace test_records

namespace {

using test_records::Inner;
using test_records::Outer;

const json::UnmarshalTypeError& TypeError(const reflect::error& err) {
  EXPECT_EQ(err.type()->Name(), "UnmarshalTypeError");
  // The cast is sound only when the dynamic type checked above is UnmarshalTypeError.
  return *static_cast<const json::UnmarshalTypeError*>(err.ref().word);
}

TEST(JsonDecodeTest, KeysMatchExactlyThenWithoutRegardToCase) {
  struct Case {
    std::string key;
    std::string Outer::*member;  // null: no member
  };
  // The cases run from exact matches through case-insensitive ones to near misses; in each case at
  // most one of the four text members may take the value.
  const std::vector<Case> cases = {
      {"awsRegion", &Outer::Region},
      {"AWSREGION", &Outer::Region},
      {"awsregion", &Outer::Region},
      {"eventSourceArn", &Outer::SourceArn},
      {"EVENTSOURCEARN", &Outer::SourceArn},
      {"\\u0061wsRegion", &Outer::Region},  // escaped before matching
      {"\xE2\x84\xAAIND", &Outer::Kelvin},  // Kelvin sign matches k
      {"\xC5\xBFun", &Outer::Sun},          // long s matches s
      {"\\u017fUN", &Outer::Sun},
      {"aw\xC5\xBFregion", &Outer::Region},
      {"Region", nullptr},  // the C++ name is not the JSON name
      {"awsRegio", nullptr},
      {"awsRegion ", nullptr},
      {"\xC4\xB0tems", nullptr},  // dotted capital I is not i
      {"\xC4\xB1tems", nullptr},  // dotless small i is not i
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Outer o;
    ASSERT_FALSE(json::Unmarshal("{\"" + c.key + "\":\"v\"}", o));
    for (auto m : {&Outer::Region, &Outer::SourceArn, &Outer::Kelvin, &Outer::Sun}) {
      EXPECT_EQ(o.*m, m == c.member ? "v" : "");
    }
  }
}

// Keys are first tried against the member the same key position selected
// in the previous object of the type; objects that list their keys in other
// orders, with other cases, or with near-miss names must read the same.
TEST(JsonDecodeTest, KeyOrderChangesBetweenObjectsOfOneType) {
  std::vector<Outer> got;
  // The third object's "eventSourceARX" and "su", and the fifth object's nested "awsRegion", must
  // select nothing at the top level, even though they sit at key positions a previous object used
  // for real members.
  ASSERT_FALSE(json::Unmarshal(R"([
      {"awsRegion": "r1", "eventSourceARN": "a1", "sun": "s1", "kind": "k1"},
      {"sun": "s2", "awsRegion": "r2", "kind": "k2", "eventSourceARN": "a2"},
      {"awsRegion": "r3", "eventSourceARX": "no", "eventSourceARN": "a3", "su": "no"},
      {"AWSREGION": "r4", "eventsourcearn": "a4", "SUN": "s4", "kinD": "k4"},
      {"awsRegioN": "r5", "x": {"awsRegion": "no"}, "eventSourceARN": "a5"},
      {"awsRegion": "r6", "eventSourceARN": "a6", "sun": "s6", "kind": "k6"}
    ])",
                               got));
  const std::vector<std::array<std::string, 4>> want = {
      {"r1", "a1", "s1", "k1"}, {"r2", "a2", "s2", "k2"}, {"r3", "a3", "", ""},
      {"r4", "a4", "s4", "k4"}, {"r5", "a5", "", ""},     {"r6", "a6", "s6", "k6"},
  };
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].Region, want[i][0]);
    EXPECT_EQ(got[i].SourceArn, want[i][1]);
    EXPECT_EQ(got[i].Sun, want[i][2]);
    EXPECT_EQ(got[i].Kelvin, want[i][3]);
  }
}

// A key that differs from a name in any one byte selects no member, whether
// it is matched against the member the previous object's key selected or
// looked up among all.
TEST(JsonDecodeTest, KeysDifferingInAnyByteSelectNothing) {
  using test_records::Names;
  const std::vector<std::pair<std::string, std::string Names::*>> names = {
      {"abc", &Names::Short},
      {"partitionKey", &Names::Medium},
      {"invokeIdentityArn", &Names::Long},
      {"approximateArrivalTimestamp01234", &Names::Longest},
  };
  const auto all = {&Names::Short, &Names::Medium, &Names::Long, &Names::Longest};
  // For each name and each byte position, the key with that byte replaced by '#' fills the second
  // and third objects, after the first object has used the exact name.
  for (const auto& [name, member] : names) {
    for (std::size_t k = 0; k < name.size(); ++k) {
      std::string key = name;
      key[k] = '#';
      SCOPED_TRACE(key);
      std::vector<Names> got;
      ASSERT_FALSE(json::Unmarshal(
          "[{\"" + name + "\":\"v\"},{\"" + key + "\":\"w\"},{\"" + key + "\":\"w\"}]", got));
      ASSERT_EQ(got.size(), 3u);
      for (auto m : all) {
        // Only the first object, which uses the exact name, fills its member; the altered key
        // fills nothing in either later object.
        EXPECT_EQ(got[0].*m, m == member ? "v" : "");
        EXPECT_EQ(got[1].*m, "");
        EXPECT_EQ(got[2].*m, "");
      }
    }
  }
}

TEST(JsonDecodeTest, UnnamedMembersUseTheirOwnNames) {
  Outer o;
  // "FLAG" and "one" show that C++ names also match without regard to letter case, including
  // inside the nested Inner.
  ASSERT_FALSE(json::Unmarshal(R"({"Number":1.5,"FLAG":true,"one":{"name":"n","VALUE":"v"}})", o));
  EXPECT_EQ(o.Number, 1.5);
  EXPECT_TRUE(o.Flag);
  EXPECT_EQ(o.One.Name, "n");
  EXPECT_EQ(o.One.Value, "v");
}

TEST(JsonDecodeTest, UnknownKeysAreSkippedWhateverTheirValues) {
  Outer o;
  // The skipped values nest objects and arrays, and hold brackets, braces and escaped quotes
  // inside strings; none of these may end the skipped value early.
  ASSERT_FALSE(json::Unmarshal(
      R"({"x":{"awsRegion":"no","y":[1,{"z":"]}\"["}]},"awsRegion":"yes","w":"\"}","v":-1.5e3,"u":null})",
      o));
  EXPECT_EQ(o.Region, "yes");
}

TEST(JsonDecodeTest, RepeatedKeysReadAgainIntoTheSameMember) {
  Outer o;
  // The second "items" array is read into the existing vector. Its one element overwrites only
  // Name of element 0, so Value "v1" survives. The size drops to 1, and the capacity of 4 left by
  // the first three-element array stays. The second "one" likewise replaces only Name.
  ASSERT_FALSE(json::Unmarshal(
      R"({"awsRegion":"a","AWSREGION":"b",
          "items":[{"Name":"n1","Value":"v1"},{"Name":"n2","Value":"v2"},{"Name":"n3"}],
          "items":[{"Name":"x"}],
          "one":{"Name":"first","Value":"kept"},"one":{"Name":"second"}})",
      o));
  EXPECT_EQ(o.Region, "b");
  ASSERT_TRUE(o.Items.has_value());
  ASSERT_EQ(o.Items->size(), 1u);
  EXPECT_EQ(o.Items->capacity(), 4u);
  EXPECT_EQ((*o.Items)[0].Name, "x");
  EXPECT_EQ((*o.Items)[0].Value, "v1");  // not in the later occurrence: kept
  EXPECT_EQ(o.One.Name, "second");
  EXPECT_EQ(o.One.Value, "kept");
}

// Capacity starts at 4 and then grows by half, rounded down: 4, 6, 9, 13, 19, 28, 42, 63, 94, 141,
// so 100 elements end at 141. Records in Items and texts in Tags follow the same rule.
TEST(JsonDecodeTest, SequencesGrowByHalfTheirCapacityButAtLeastFour) {
  // Capacity after reading n elements into an absent sequence.
  const std::vector<std::pair<std::size_t, std::size_t>> cases = {
      {1, 4},   {4, 4},   {5, 6},   {6, 6},   {7, 9},   {9, 9},   {10, 13}, {13, 13},
      {14, 19}, {19, 19}, {20, 28}, {28, 28}, {29, 42}, {42, 42}, {43, 63}, {100, 141},
  };
  for (const auto& [n, cap] : cases) {
    SCOPED_TRACE(n);
    std::string text = "{\"items\":[";
    std::string tags = "[";
    for (std::size_t i = 0; i < n; ++i) {
      text += (i ? ",{\"Name\":\"" : "{\"Name\":\"") + std::to_string(i) + "\"}";
      tags += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    }
    text += "],\"Tags\":" + tags + "]}";
    Outer o;
    ASSERT_FALSE(json::Unmarshal(text, o));
    ASSERT_TRUE(o.Items.has_value());
    EXPECT_EQ(o.Items->size(), n);
    EXPECT_EQ(o.Items->capacity(), cap);
    EXPECT_EQ(o.Items->back().Name, std::to_string(n - 1));
    EXPECT_EQ(o.Tags.size(), n);
    EXPECT_EQ(o.Tags.capacity(), cap);
  }
}

TEST(JsonDecodeTest, NullEmptyAndAbsentSequencesDiffer) {
  struct Case {
    std::string text;
    bool present;
  };
  // A null after [{}] makes the sequence absent again, and a top-level null reads nothing at all.
  const std::vector<Case> cases = {
      {R"({})", false},          {R"({"items":null})", false},
      {R"({"items":[]})", true}, {R"({"items":[{}],"items":null})", false},
      {R"(null)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Outer o;
    ASSERT_FALSE(json::Unmarshal(c.text, o));
    ASSERT_EQ(o.Items.has_value(), c.present);
    if (c.present) {
      EXPECT_EQ(o.Items->size(), 0u);
      // An empty array read into an absent sequence makes it present without reserving any
      // storage.
      EXPECT_EQ(o.Items->capacity(), 0u);
    }
  }
  // An empty array keeps the storage of a sequence that is already there.
  Outer o;
  ASSERT_FALSE(json::Unmarshal(R"({"items":[{},{},{},{},{}],"items":[]})", o));
  ASSERT_TRUE(o.Items.has_value());
  EXPECT_EQ(o.Items->size(), 0u);
  // Five elements grew the capacity from 4 to 6; the empty array then empties the sequence but
  // keeps that capacity.
  EXPECT_EQ(o.Items->capacity(), 6u);
}

TEST(JsonDecodeTest, NullLeavesTextsRecordsAndNumbersAlone) {
  Outer o;
  o.Region = "r";
  o.One.Name = "n";
  o.Number = 2;
  o.Flag = true;
  o.Tags = {"t"};
  // The final "one" object carries a null Name, which leaves the Name set before reading in place.
  ASSERT_FALSE(json::Unmarshal(
      R"({"awsRegion":null,"one":null,"Number":null,"Flag":null,"Tags":null,"one":{"Name":null}})",
      o));
  EXPECT_EQ(o.Region, "r");
  EXPECT_EQ(o.One.Name, "n");
  EXPECT_EQ(o.Number, 2);
  EXPECT_TRUE(o.Flag);
  EXPECT_TRUE(o.Tags.empty());  // a sequence that cannot be absent is emptied
}

TEST(JsonDecodeTest, TypeMismatchesAreDeferredAndTheFirstIsReported) {
  Outer o;
  // Mismatches are remembered and reading goes on. The first is reported with the offset just
  // after the bad value: {"awsRegion":5 is 14 bytes long.
  reflect::error err = json::Unmarshal(
      R"({"awsRegion":5,"items":[{"Name":true},{"Name":"ok"}],"Number":"x","kind":"after"})", o);
  ASSERT_TRUE(err);
  const json::UnmarshalTypeError& e = TypeError(err);
  EXPECT_EQ(e.Value, "number");
  EXPECT_EQ(e.Type, "string");
  EXPECT_EQ(e.Struct, "test.Outer");
  EXPECT_EQ(e.Field, "awsRegion");
  EXPECT_EQ(e.Offset, 14);
  EXPECT_EQ(err.Error(), "json: cannot unmarshal number into test.Outer.awsRegion of type string");
  // Reading went on after the mismatches.
  EXPECT_EQ(o.Region, "");
  ASSERT_TRUE(o.Items.has_value());
  ASSERT_EQ(o.Items->size(), 2u);
  // The element whose Name was true is still appended, with an empty Name.
  EXPECT_EQ((*o.Items)[0].Name, "");
  EXPECT_EQ((*o.Items)[1].Name, "ok");
  EXPECT_EQ(o.Kelvin, "after");
}

TEST(JsonDecodeTest, MismatchTextsNameValueKindMemberAndType) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Types are named as int8, uint16, float64 or []test.Inner. A number of the right kind that is
  // out of range or not whole is quoted in the message, while a wrong kind names only the kind. An
  // element mismatch names the element type, and a mismatch at the top says "value of type".
  const std::vector<Case> cases = {
      {R"({"awsRegion":true})",
       "json: cannot unmarshal bool into test.Outer.awsRegion of type string"},
      {R"({"awsRegion":{}})",
       "json: cannot unmarshal object into test.Outer.awsRegion of type string"},
      {R"({"awsRegion":[]})",
       "json: cannot unmarshal array into test.Outer.awsRegion of type string"},
      {R"({"items":"x"})",
       "json: cannot unmarshal string into test.Outer.items of type []test.Inner"},
      {R"({"items":{}})",
       "json: cannot unmarshal object into test.Outer.items of type []test.Inner"},
      {R"({"items":[1]})",
       "json: cannot unmarshal number into test.Outer.items of type test.Inner"},
      {R"({"items":[{"Name":1}]})",
       "json: cannot unmarshal number into test.Inner.Name of type string"},
      {R"({"one":[]})", "json: cannot unmarshal array into test.Outer.One of type test.Inner"},
      {R"({"Number":"1"})", "json: cannot unmarshal string into test.Outer.Number of type float64"},
      {R"({"Number":1e309})",
       "json: cannot unmarshal number 1e309 into test.Outer.Number of type float64"},
      {R"({"Single":1e39})",
       "json: cannot unmarshal number 1e39 into test.Outer.Single of type float32"},
      {R"({"Small":128})", "json: cannot unmarshal number 128 into test.Outer.Small of type int8"},
      {R"({"Small":1.0})", "json: cannot unmarshal number 1.0 into test.Outer.Small of type int8"},
      {R"({"Port":-1})", "json: cannot unmarshal number -1 into test.Outer.Port of type uint16"},
      {R"({"Port":65536})",
       "json: cannot unmarshal number 65536 into test.Outer.Port of type uint16"},
      {R"({"Big":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into test.Outer.Big of type int64"},
      {R"({"Flag":"true"})", "json: cannot unmarshal string into test.Outer.Flag of type bool"},
      {R"({"Bytes":{}})", "json: cannot unmarshal object into test.Outer.Bytes of type []uint8"},
      {R"({"Bytes":[256]})",
       "json: cannot unmarshal number 256 into test.Outer.Bytes of type uint8"},
      {R"([1])", "json: cannot unmarshal array into value of type test.Outer"},
      {R"("x")", "json: cannot unmarshal string into value of type test.Outer"},
      {R"(2)", "json: cannot unmarshal number into value of type test.Outer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Outer o;
    reflect::error err = json::Unmarshal(c.text, o);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.type()->Name(), "UnmarshalTypeError");
    EXPECT_EQ(err.Error(), c.message);
  }
}

TEST(JsonDecodeTest, TheFieldPathRunsFromTheTop) {
  Outer o;
  // The path joins member names from the top record and leaves out the array index, while Struct
  // names the innermost record.
  reflect::error err = json::Unmarshal(R"({"items":[{},{"Value":[]}]})", o);
  ASSERT_TRUE(err);
  EXPECT_EQ(TypeError(err).Struct, "test.Inner");
  EXPECT_EQ(TypeError(err).Field, "items.Value");
}

TEST(JsonDecodeTest, AnErrorOfAnOwnReaderStopsReadingAtOnce) {
  Outer o;
  // The awsRegion number is a deferred mismatch, but the own reader's error is what gets reported.
  // Nothing after "soon" is read, so Name and kind stay empty.
  reflect::error err = json::Unmarshal(
      R"({"awsRegion":1,"one":{"when":"soon","Name":"not read"},"kind":"not read"})", o);
  ASSERT_TRUE(err);
  const json::UnmarshalTypeError& e = TypeError(err);
  // The reader's own error, placed at the member it was reading.
  EXPECT_EQ(err.Error(), "json: cannot unmarshal string into test.Inner.when of type float64");
  EXPECT_EQ(e.Field, "One.when");  // the members' JSON names, not the keys
  // {"awsRegion":1,"one":{"when":"soon" is 35 bytes long.
  EXPECT_EQ(e.Offset, 35);         // just after "soon"
  EXPECT_EQ(o.One.When.calls, 1);
  // seconds stays -1 because the reader failed before storing anything.
  EXPECT_EQ(o.One.When.seconds, -1);
  EXPECT_EQ(o.One.Name, "");
  EXPECT_EQ(o.Kelvin, "");
}

TEST(JsonDecodeTest, AnOwnReaderGetsTheRawValueNullIncluded) {
  struct Case {
    std::string text;
    double seconds;
  };
  // null reaches the reader as raw text, and reading it into the local s leaves 0, which is then
  // stored; -0 and 1e-400 also compare equal to 0.
  const std::vector<Case> cases = {
      {R"({"when": 12.5 })", 12.5},
      {R"({"when":null})", 0},
      {R"({"when":-0})", 0},
      {R"({"when":1e-400})", 0},
      // Values with long text after them, each end of a value in turn.
      {R"({"when":12.5,"Name":"a name long enough"})", 12.5},
      {R"({"when":-0.25e1}                          )", -2.5},
      {"{\"when\":3\t,\"Name\":\"a name long enough\"}", 3},
      {"{\"when\":null\r\n,\"Value\":\"a value long enough\"}", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Inner in;
    ASSERT_FALSE(json::Unmarshal(c.text, in));
    EXPECT_EQ(in.When.calls, 1);
    EXPECT_EQ(in.When.seconds, c.seconds);
  }
}

TEST(JsonDecodeTest, TextsAreUnescapedAndRepaired) {
  struct Case {
    std::string json;
    std::string text;
  };
  const std::vector<Case> cases = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u0000\u20ac")", std::string("\xC3\xA9\0\xE2\x82\xAC", 6)},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      // Unpaired surrogates become U+FFFD; a following escape is read on its own.
      {R"("\ud800x")", "\xEF\xBF\xBDx"},
      {R"("\udc00")", "\xEF\xBF\xBD"},
      {R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {R"("\ud800\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {R"("\ud800")", "\xEF\xBF\xBD"},
      // Valid UTF-8 passes through.
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      // Each byte that does not belong to valid UTF-8 becomes one U+FFFD.
      {"\"\xE2\x82"
       "a\"",
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "a"},
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\"\xF4\x90\x80\x80\"",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\"\xFF\"", "\xEF\xBF\xBD"},
      {"\"\xF0\x9F\x98\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut short
      {"\"abcdefgh\xFFijklmnop\\n\"", "abcdefgh\xEF\xBF\xBDijklmnop\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Preset so that a success must replace the old text, not append to it.
    std::string s = "unchanged";
    ASSERT_FALSE(json::Unmarshal(c.json, s));
    EXPECT_EQ(s, c.text);
  }
}

TEST(JsonDecodeTest, NumbersReadAsTheNearestDouble) {
  struct Case {
    std::string json;
    double value;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"-0", -0.0},
      {"1510599384.123", 1510599384.123},
      {"0.1", 0.1},
      {"1E2", 100},
      {"1e-2", 0.01},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9e-324", 4.9e-324},
      {"1e-400", 0},  // too small: zero
      {"-1e-400", -0.0},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"0." + std::string(400, '0') + "1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    double d = 42;
    ASSERT_FALSE(json::Unmarshal(c.json, d));
    EXPECT_EQ(d, c.value);
    // -0.0 equals 0.0 under ==, so the sign is checked separately.
    EXPECT_EQ(std::signbit(d), std::signbit(c.value));
  }
  // Each of these lies beyond the largest finite double after rounding, so each gives an
  // UnmarshalTypeError and leaves d untouched.
  const std::vector<std::string> too_big = {"1e309", "-1e309", "1.7976931348623159e308",
                                            "1" + std::string(400, '0'), "1e99999999999999999999"};
  for (const std::string& big : too_big) {
    SCOPED_TRACE(big.substr(0, 30));
    double d = 42;
    reflect::error err = json::Unmarshal(big, d);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.type()->Name(), "UnmarshalTypeError");
    EXPECT_EQ(d, 42);
    EXPECT_LE(err.Error().size(), 150u);  // a huge number is cut short in the text
  }
}

TEST(JsonDecodeTest, IntegersMustBeWholeAndInRange) {
  struct Case {
    std::string json;
    std::optional<std::int64_t> value;  // nullopt: mismatch
  };
  // Only integer literals count: 1.0 and 1e2 are rejected although their values are whole, while
  // -0 reads as 0. A failed read leaves v at 7.
  const std::vector<Case> cases = {
      {"127", 127}, {"-128", -128},        {"128", std::nullopt}, {"-129", std::nullopt},
      {"-0", 0},    {"1.0", std::nullopt}, {"1e2", std::nullopt}, {"\"1\"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::int8_t v = 7;
    reflect::error err = json::Unmarshal(c.json, v);
    if (c.value) {
      ASSERT_FALSE(err);
      EXPECT_EQ(v, *c.value);
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(v, 7);
    }
  }
  std::uint64_t u = 0;
  ASSERT_FALSE(json::Unmarshal("18446744073709551615", u));
  EXPECT_EQ(u, 18446744073709551615u);
  // One past the uint64 maximum fails, and so does -0 for an unsigned target, unlike the int8 case
  // above.
  EXPECT_TRUE(json::Unmarshal("18446744073709551616", u));
  EXPECT_TRUE(json::Unmarshal("-0", u));
}

TEST(JsonDecodeTest, BytesFromBase64KeepTheCapacityOfTheText) {
  struct Case {
    std::string text;
    std::string bytes;
    std::size_t cap;
  };
  // Capacity follows the unescaped text length. 8 characters give 6 and 4 give 3. 12 characters,
  // including the two line breaks, give 9. The 5 characters of SG\n== give 3.
  const std::vector<Case> cases = {
      {"SGVsbG8=", "Hello", 6},
      {"", "", 0},
      {"SGVsbA==", "Hell", 6},
      {"SGVsbG==", "Hell", 6},  // leftover bits are not checked
      {"SGVs", "Hel", 3},
      {"SGVs\\r\\n\\r\\nbG8=", "Hello", 9},  // line breaks are skipped, yet counted for capacity
      {"\\u0053GVsbG8=", "Hello", 6},        // unescaped first
      {"SG\\n==", "H", 3},
      {"AAEC/+8=", std::string("\x00\x01\x02\xff\xef", 5), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Outer o;
    ASSERT_FALSE(json::Unmarshal("{\"Bytes\":\"" + c.text + "\"}", o));
    ASSERT_TRUE(o.Bytes.has_value());
    EXPECT_EQ(std::string(o.Bytes->begin(), o.Bytes->end()), c.bytes);
    EXPECT_EQ(o.Bytes->capacity(), c.cap);
  }
}

TEST(JsonDecodeTest, BadBase64IsDeferredAndLeavesTheBytesAlone) {
  struct Case {
    std::string text;
    std::int64_t offset;
  };
  // Offsets count bytes of the unescaped text, so SGVs\nbG8 is 8 bytes and its incomplete final
  // group starts at 5.
  const std::vector<Case> cases = {
      {"SGVsbG8", 4},   {"S", 0},        {"SG=", 3},        {"=SG=", 0},         {"SGVsbG8==", 8},
      {"SGVsbG8=x", 8}, {"S=VsbG8=", 1}, {"SG=x", 2},       {"SGV=x", 4},        {"SG==SG==", 4},
      {"\xC3\xA9", 0},  {"\\u00e9", 0},  {"SGVs\\nbG8", 5}, {"SGVsbG8=\\n=", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Outer o;
    reflect::error err =
        json::Unmarshal("{\"Bytes\":\"" + c.text + "\",\"awsRegion\":\"after\",\"Flag\":1}", o);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.type()->Name(), "CorruptInputError");
    EXPECT_EQ(err.Error(), "illegal base64 data at input byte " + std::to_string(c.offset));
    EXPECT_FALSE(o.Bytes.has_value());
    EXPECT_EQ(o.Region, "after");
  }
}

TEST(JsonDecodeTest, BytesFromAnArrayOfWholeNumbers) {
  Outer o;
  // Each element that cannot be a byte (256, 1.5, -1, "a" or null) becomes 0, and the first of
  // them is reported. Eight elements leave capacity 9, and three leave 4.
  reflect::error err = json::Unmarshal(R"({"Bytes":[1,2,256,1.5,-1,"a",null,3]})", o);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "json: cannot unmarshal number 256 into test.Outer.Bytes of type uint8");
  ASSERT_TRUE(o.Bytes.has_value());
  EXPECT_EQ(*o.Bytes, (std::vector<std::uint8_t>{1, 2, 0, 0, 0, 0, 0, 3}));
  EXPECT_EQ(o.Bytes->capacity(), 9u);

  Outer ok;
  ASSERT_FALSE(json::Unmarshal(R"({"Bytes":[0,255,7]})", ok));
  EXPECT_EQ(*ok.Bytes, (std::vector<std::uint8_t>{0, 255, 7}));
  EXPECT_EQ(ok.Bytes->capacity(), 4u);
}

TEST(JsonDecodeTest, LargeTextsAndManyElementsRead) {
  // A text of 1 MiB that ends in an escape, plus 100000 elements, takes reading far past small
  // inputs.
  const std::string big(1 << 20, 'x');
  std::string text = "{\"awsRegion\":\"" + big + "\\u00e9\",\"Tags\":[";
  for (int i = 0; i < 100000; ++i)
    text += i ? ",\"t\"" : "\"t\"";
  text += "]}";
  Outer o;
  ASSERT_FALSE(json::Unmarshal(text, o));
  EXPECT_EQ(o.Region, big + "\xC3\xA9");
  EXPECT_EQ(o.Tags.size(), 100000u);
}

}  // namespace

namespace test_records {

struct Pair {
  std::string A;
  std::string B;
};
REFLECT_RECORD(test, Pair, (), (A, B))

// A value whose own reader reads a record with texts.
struct Boxed {
  Pair pair;
  // Starts a second, nested Unmarshal while the outer one is still reading on the same thread.
  reflect::error UnmarshalJSON(std::string_view raw) { return json::Unmarshal(raw, pair); }
};
REFLECT_RECORD(test, Boxed, (), ())

struct Holder {
  // Boxes come before After and Last, so the outer reading must carry on correctly after each
  // inner one.
  std::vector<Boxed> Boxes;
  std::vector<std::string> After;
  std::string Last;
};
REFLECT_RECORD(test, Holder, (), (Boxes, After, Last))

struct Wrap {
  Boxed Box;
  std::string Name;
};
REFLECT_RECORD(test, Wrap, (), (Box, Name))

struct Wrapper {
  Wrap W;
};
REFLECT_RECORD(test, Wrapper, (), (W))

}  // namespace test_records

namespace {

// Readings share a thread's working storage from one to the next: a reading
// inside a type's own reader, and readings after failed or large ones, must
// each see only their own input.
TEST(JsonDecodeTest, AReadingInsideAnOwnReaderLeavesTheOuterOneIntact) {
  test_records::Holder h;
  ASSERT_FALSE(json::Unmarshal(
      R"({"Boxes":[{"A":"a1","B":"b1"},{"B":"y","A":"x\u00e9"}],"After":["p","q"],"Last":"z"})",
      h));
  ASSERT_EQ(h.Boxes.size(), 2u);
  EXPECT_EQ(h.Boxes[0].pair.A, "a1");
  EXPECT_EQ(h.Boxes[0].pair.B, "b1");
  EXPECT_EQ(h.Boxes[1].pair.A, "x\xC3\xA9");
  EXPECT_EQ(h.Boxes[1].pair.B, "y");
  EXPECT_EQ(h.After, (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(h.Last, "z");

  // The member path of an error after an inner reading.
  test_records::Wrapper w;
  // The inner reading of Box must not disturb the outer path, which still reports W.Name.
  const reflect::error err = json::Unmarshal(R"({"W":{"Box":{"A":"a"},"Name":[]}})", w);
  ASSERT_TRUE(err);
  EXPECT_EQ(TypeError(err).Field, "W.Name");
  EXPECT_EQ(w.W.Box.pair.A, "a");
}

// The cases run in order on one thread. A truncated text, an own reader's error and a large
// reading each come before readings that must still succeed or report their own field.
TEST(JsonDecodeTest, EachReadingStartsAfreshAfterFailedOrLargeOnes) {
  struct Case {
    std::string text;
    std::string field;  // of the error; empty when the reading succeeds
  };
  // 200000 single-element arrays meet a sequence of texts, giving a mismatch at Tags after a great
  // deal of input has been read.
  std::string large = "{\"Tags\":[";
  for (int i = 0; i < 200000; ++i)
    large += i ? ",[\"t\"]" : "[\"t\"]";
  large += "]}";
  // Each reading follows the one before it on this thread.
  const std::vector<Case> cases = {
      {R"({"items":[{"Value":[[[{"x":[)", "syntax"},
      {R"({"one":{"when":"soon"}})", "One.when"},
      {R"({"items":[{"Name":"a\"b"}],"Tags":["x"]})", ""},
      {large, "Tags"},
      {R"({"items":[{"Name":"a\"b"}],"Tags":["x"]})", ""},
      {R"({"Tags":["x","y"],"items":[{},{"Value":[]}]})", "items.Value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    Outer o;
    const reflect::error err = json::Unmarshal(c.text, o);
    if (c.field == "syntax") {
      ASSERT_TRUE(err);
      // Truncated input fails with a syntax error rather than a type mismatch.
      EXPECT_EQ(err.Error(), "unexpected end of JSON input");
    } else if (!c.field.empty()) {
      ASSERT_TRUE(err);
      EXPECT_EQ(TypeError(err).Field, c.field);
    } else {
      ASSERT_FALSE(err);
      ASSERT_TRUE(o.Items.has_value());
      ASSERT_EQ(o.Items->size(), 1u);
      EXPECT_EQ((*o.Items)[0].Name, "a\"b");
      EXPECT_EQ(o.Tags, (std::vector<std::string>{"x"}));
    }
  }
}

}  // namespace
