/*
 * Tests the json library's base64 decoder and encoder. On success, DecodeBase64 returns an error
 * that tests false, replaces the output and reserves exactly Base64DecodedLen of the whole text
 * length. On failure it returns a CorruptInputError naming a byte offset and leaves the output as
 * it was. Line breaks may appear anywhere and are skipped, padding must end the text, and
 * AppendBase64 output is checked by decoding it back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/base64.h"
#include "json/errors.h"

namespace {

std::vector<std::uint8_t> Bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(Base64Test, DecodesPaddedTextWithExactCapacity) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"\r\nZm9v\r\nYmFy\r\n", "foobar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Preset to "old" so that a success must replace the contents, not extend them.
    std::vector<std::uint8_t> out = Bytes("old");
    ASSERT_FALSE(json::DecodeBase64(c.text, out));
    EXPECT_EQ(out, Bytes(c.bytes));
    // Capacity follows the full text length with line breaks included, so the last case reserves
    // for 14 characters, not 8.
    EXPECT_EQ(out.capacity(), json::Base64DecodedLen(c.text.size()));
  }
}

TEST(Base64Test, ErrorsNameTheOffendingOffset) {
  struct Case {
    std::string text;
    std::int64_t offset;
  };
  // An incomplete final group reports its start, as "Zm9vY" reports 4. Damaged padding reports
  // varying positions, as "Zg=" reports 3 and "Zg=x" reports 2.
  const std::vector<Case> cases = {
      {"Zm9", 0},           {"Z", 0},    {"Zm9vY", 4},     {"Zm9vYm", 4},
      {"Zm9vYmF", 4},       {"Zg=", 3},  {"Zg=\n", 4},     {"Zg=x", 2},
      {"Z===", 1},          {"====", 0}, {"Zm9v Zg==", 4}, {"Zm9v\tZg==", 4},
      {"Zm-v", 2},          {"Zm_v", 2}, {"Zg==Zg==", 4},  {"Zm9=Zg==", 4},
      {"Zg==\r\n\r\nx", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::uint8_t> out = Bytes("old");
    reflect::error err = json::DecodeBase64(c.text, out);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.type()->Name(), "CorruptInputError");
    EXPECT_EQ(out, Bytes("old"));
    EXPECT_EQ(err.Error(), "illegal base64 data at input byte " + std::to_string(c.offset));
  }
}

TEST(Base64Test, LongTextsReportTheFirstBadByteAndSkipLineBreaksAnywhere) {
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 120; ++i)
    data.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  std::string text;
  // 120 bytes are 40 whole groups of three, so the text is 160 characters with no padding.
  json::AppendBase64(text, data);  // 160 characters, no padding
  ASSERT_EQ(text.size(), 160u);
  for (std::size_t k = 0; k < text.size(); ++k) {
    SCOPED_TRACE(k);
    std::string bad = text;
    bad[k] = '!';
    std::vector<std::uint8_t> out;
    reflect::error err = json::DecodeBase64(bad, out);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Error(), "illegal base64 data at input byte " + std::to_string(k));

    // Padding ends the text: anything after it is an error.
    std::string padded = text;
    padded[k] = '=';
    err = json::DecodeBase64(padded, out);
    // A '=' in the last place is valid padding and drops one byte. Where k % 4 == 3 it is itself a
    // valid end, so the error falls on the next byte: k = 3 reports 4.
    if (k + 1 == text.size()) {
      ASSERT_FALSE(err);
      EXPECT_EQ(out.size(), data.size() - 1);
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Error(),
                "illegal base64 data at input byte " + std::to_string(k % 4 == 3 ? k + 1 : k));
    }

    std::string broken = text;
    broken.insert(k, "\r\n");
    ASSERT_FALSE(json::DecodeBase64(broken, out));
    EXPECT_EQ(out, data);
    EXPECT_EQ(out.capacity(), json::Base64DecodedLen(broken.size()));
  }
}

TEST(Base64Test, EncodingRoundTrips) {
  std::vector<std::uint8_t> all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<std::uint8_t>(i));
  // Steps of 7 cover every remainder modulo 3. The text length rounds up to whole groups of four,
  // so n = 7 gives 12.
  for (std::size_t n = 0; n <= all.size(); n += 7) {
    SCOPED_TRACE(n);
    const std::vector<std::uint8_t> in(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    std::string text;
    json::AppendBase64(text, in);
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    std::vector<std::uint8_t> out;
    ASSERT_FALSE(json::DecodeBase64(text, out));
    EXPECT_EQ(out, in);
  }
  std::string text = "x";
  json::AppendBase64(text, Bytes("Hello"));
  EXPECT_EQ(text, "xSGVsbG8=");
}

}  // namespace
