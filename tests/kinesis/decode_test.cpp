// Decoding of record data: inflating, text, JSON trees, CloudWatch Logs
// subscription messages.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "blurt/blurt.h"
#include "json/tree.h"
#include "kinesis/decode.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes of the text, without any terminator.
Bytes Of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// `data` compressed by zlib itself: gzip (window bits 31) or zlib (15).
Bytes Compress(const Bytes& data, int bits) {
  // Zero-initialising the stream leaves zalloc, zfree and opaque null, so zlib uses its default
  // allocator.
  z_stream z{};
  // Level 9 and memory level 8. Window bits 31 is 15 + 16, which makes zlib write a gzip wrapper
  // instead of a zlib one.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the largest possible output for this input, and 32 spare bytes let a single
  // Z_FINISH call complete; if it did not, the next EXPECT fails.
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 32);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Trims the buffer to the bytes deflate actually wrote.
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// A fresh ConfigState dumps with default settings.
std::string Dump(const reflect::Any& v) {
  blurt::ConfigState cs;
  return cs.Sdump(v);
}

// For each stream this checks the detected kind, the start of any problem text, the output size
// where given, and that output never exceeds the limit.
TEST(Inflate, ValidTruncatedCorruptAndBombStreams) {
  const Bytes text = Of("hello, hello, hello, world");
  const Bytes gz = Compress(text, 31);
  const Bytes zl = Compress(text, 15);
  Bytes cut = gz;
  // Removing 10 bytes drops the 8-byte gzip trailer and 2 bytes of deflate data.
  cut.resize(gz.size() - 10);
  Bytes corrupt = zl;
  // Byte 3 is past the 2-byte zlib header, so the flip corrupts the deflate data itself.
  corrupt[3] ^= 0xff;
  Bytes trailing = gz;
  trailing.push_back('x');
  // 10 << 20 = 10,485,760 zero bytes compress to a small stream; with a 1 MiB limit, Inflate must
  // stop at 1,048,576 bytes.
  const Bytes bomb = Compress(Bytes(10 << 20, 0), 31);
  // gzip allows members back to back; their inflated output is concatenated.
  Bytes members = gz;
  members.insert(members.end(), gz.begin(), gz.end());
  Bytes member_then_bytes = members;
  member_then_bytes.push_back('x');
  Bytes member_cut = members;
  member_cut.resize(members.size() - 10);
  // A zlib stream ends after one stream, so the second copy counts as trailing data.
  Bytes zlib_twice = zl;
  zlib_twice.insert(zlib_twice.end(), zl.begin(), zl.end());
  struct Case {
    std::string name;
    Bytes data;
    kinesis::Compression kind;
    std::size_t limit;
    std::string problem;
    std::size_t out;
  };
  // Over the limit, the first limit bytes are kept and a problem is reported; with trailing bytes,
  // the inflated output is kept as well. An out of 0 means the size is not checked.
  const Case cases[] = {
      {"gzip", gz, kinesis::Compression::kGzip, 1000, "", text.size()},
      {"zlib", zl, kinesis::Compression::kZlib, 1000, "", text.size()},
      {"at the limit", gz, kinesis::Compression::kGzip, text.size(), "", text.size()},
      {"over the limit", gz, kinesis::Compression::kGzip, 5,
       "inflated data larger than 5 bytes: the rest left out", 5},
      {"cut short", cut, kinesis::Compression::kGzip, 1000, "gzip data cut short", 0},
      {"corrupt", corrupt, kinesis::Compression::kZlib, 1000, "corrupt zlib data", 0},
      {"trailing bytes", trailing, kinesis::Compression::kGzip, 1000, "data after the gzip stream",
       text.size()},
      {"two gzip members", members, kinesis::Compression::kGzip, 1000, "", 2 * text.size()},
      {"two gzip members, then bytes", member_then_bytes, kinesis::Compression::kGzip, 1000,
       "data after the gzip stream", 2 * text.size()},
      {"second gzip member cut short", member_cut, kinesis::Compression::kGzip, 1000,
       "gzip data cut short", 0},
      {"two gzip members over the limit", members, kinesis::Compression::kGzip, text.size() + 3,
       "inflated data larger than", text.size() + 3},
      {"a zlib stream has no members", zlib_twice, kinesis::Compression::kZlib, 1000,
       "data after the zlib stream", text.size()},
      {"bomb", bomb, kinesis::Compression::kGzip, 1 << 20,
       "inflated data larger than 1048576 bytes: the rest left out", 1 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kinesis::DetectCompression(c.data), c.kind);
    Bytes out;
    const std::string problem = kinesis::Inflate(c.data, c.kind, c.limit, out);
    // The problem text is compared by prefix, so a case may give only its start; the next check
    // makes cases that expect no problem require an empty string.
    EXPECT_EQ(problem.substr(0, c.problem.size()), c.problem);
    EXPECT_EQ(problem.empty(), c.problem.empty());
    if (c.out != 0) {
      EXPECT_EQ(out.size(), c.out);
    }
    // Holds for every case, including failures.
    EXPECT_LE(out.size(), c.limit);
  }
}

// A compression kind is reported only when the header is complete and valid.
TEST(DetectCompression, OnlyRealHeaders) {
  EXPECT_EQ(kinesis::DetectCompression(Of("")), kinesis::Compression::kNone);
  EXPECT_EQ(kinesis::DetectCompression(Of("{\"a\":1}")), kinesis::Compression::kNone);
  // The two gzip magic bytes alone are not reported as gzip.
  EXPECT_EQ(kinesis::DetectCompression(Bytes{0x1f, 0x8b}), kinesis::Compression::kNone);
  // 0x789c = 30876 = 31 × 996 passes the zlib check that the header is a multiple of 31; 0x789d =
  // 30877 fails it.
  EXPECT_EQ(kinesis::DetectCompression(Bytes{0x78, 0x9c}), kinesis::Compression::kZlib);
  // Only the second byte differs from the line above.
  EXPECT_EQ(kinesis::DetectCompression(Bytes{0x78, 0x9d}), kinesis::Compression::kNone);
  // "H" and "x" text that happens to start like a header: 0x48 0x?? fails
  // the check bits for most second bytes.
  EXPECT_EQ(kinesis::DetectCompression(Of("Hello")), kinesis::Compression::kNone);
}

// The failures are a truncated two-byte sequence, an overlong encoding, a UTF-16 surrogate
// (U+D800), a code point above U+10FFFF, the byte 0xff, and a stray continuation byte.
TEST(IsUtf8, AcceptsOnlyWellFormedText) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"", true},
      {"abc", true},
      {"\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xc3", false},
      {"\xc0\xaf", false},
      {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false},
      {"\xff", false},
      {"a\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kinesis::IsUtf8(c.text), c.ok);
  }
}

TEST(ReadTree, JsonBecomesATypedTreeInDocumentOrder) {
  reflect::Any tree;
  ASSERT_FALSE(json::ReadTree(
      R"({"z":1,"a":[2.5,"t\u00e9",null,true,false,-9223372036854775808,1e-400],"z":{}})", tree));
  EXPECT_EQ(Dump(tree),
            "(json.Object) (len=3) {\n"
            " (string) (len=1) \"z\": (int64) 1,\n"
            " (string) (len=1) \"a\": ([]interface {}) (len=7 cap=7) {\n"
            "  (float64) 2.5,\n"
            "  (string) (len=3) \"t\xc3\xa9\",\n"
            "  (interface {}) <nil>,\n"
            "  (bool) true,\n"
            "  (bool) false,\n"
            "  (int64) -9223372036854775808,\n"
            "  (float64) 0\n"
            " },\n"
            " (string) (len=1) \"z\": (json.Object) {\n"
            " }\n"
            "}\n");
  // Deeper than kMaxTreeDepth, not JSON, and numbers that no float64 stands
  // for (infinity would misread them).
  const std::string deep =
      std::string(json::kMaxTreeDepth + 1, '[') + std::string(json::kMaxTreeDepth + 1, ']');
  // tree still holds the value read above, so has_value being false shows that every failure
  // clears it.
  for (const std::string& bad : std::vector<std::string>{"", "{", "[1,]", "{\"a\"}", "nul", deep,
                                                         "1e400", "[2,-1e309]", "{\"n\":9e999}"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(json::ReadTree(bad, tree));
    EXPECT_FALSE(tree.has_value());
  }
}

// Decode returns false and leaves d untouched for data it does not decode. Otherwise it reports
// the compression, a value (text, a JSON tree, bytes, or a subscription message) and any problem.
TEST(Decode, ShowsTextJsonAndSubscriptionsAndLeavesBinaryAlone) {
  const std::string message =
      R"({"messageType":"DATA_MESSAGE","owner":"1","logGroup":"g","logStream":"s",)"
      R"("subscriptionFilters":["f"],"logEvents":[{"id":"7","timestamp":1700000000000,)"
      R"("message":"{\"k\":[1]}"},{"id":"8","timestamp":1,"message":"plain"}]})";
  // Dropping 12 bytes cuts deep enough that the stream cannot be finished.
  Bytes cut = Compress(Of("hi there"), 31);
  cut.resize(cut.size() - 12);
  struct Case {
    std::string name;
    Bytes data;
    bool decoded;
    std::string compression, value, problem;
  };
  // JSON with a number beyond float64 is kept as a plain string. Compressed binary data is
  // decoded, and its value is the bytes. A cut stream still reports gzip, plus a problem. Inside a
  // subscription, each log event message is parsed as JSON when it is JSON and kept as text
  // otherwise.
  const Case cases[] = {
      {"text", Of("hello"), true, "", "(string) (len=5) \"hello\"\n", ""},
      {"json", Of(" [1] "), true, "", "([]interface {}) (len=1 cap=1) {\n (int64) 1\n}\n", ""},
      {"json beyond float64", Of("[1e400]"), true, "", "(string) (len=7) \"[1e400]\"\n", ""},
      {"binary", Bytes{0xff, 0x00}, false, "", "", ""},
      {"empty", Bytes{}, false, "", "", ""},
      {"gzip text", Compress(Of("hi"), 31), true, "gzip", "(string) (len=2) \"hi\"\n", ""},
      {"zlib binary", Compress(Bytes{0xff}, 15), true, "zlib",
       "([]uint8) (len=1 cap=1) {\n 00000000  ff                                                "
       "|.|\n}\n",
       ""},
      {"gzip cut", cut, true, "gzip", "", "gzip data cut short"},
      {"subscription", Compress(Of(message), 31), true, "gzip",
       "(logs.SubscriptionMessage) {\n"
       " MessageType: (string) (len=12) \"DATA_MESSAGE\",\n"
       " Owner: (string) (len=1) \"1\",\n"
       " LogGroup: (string) (len=1) \"g\",\n"
       " LogStream: (string) (len=1) \"s\",\n"
       " SubscriptionFilters: ([]string) (len=1 cap=4) {\n"
       "  (string) (len=1) \"f\"\n"
       " },\n"
       " LogEvents: ([]logs.LogEvent) (len=2 cap=2) {\n"
       "  (logs.LogEvent) {\n"
       "   ID: (string) (len=1) \"7\",\n"
       "   Timestamp: (int64) 1700000000000,\n"
       "   Message: (json.Object) (len=1) {\n"
       "    (string) (len=1) \"k\": ([]interface {}) (len=1 cap=1) {\n"
       "     (int64) 1\n"
       "    }\n"
       "   }\n"
       "  },\n"
       "  (logs.LogEvent) {\n"
       "   ID: (string) (len=1) \"8\",\n"
       "   Timestamp: (int64) 1,\n"
       "   Message: (string) (len=5) \"plain\"\n"
       "  }\n"
       " }\n"
       "}\n",
       ""},
      // Named like one, shaped otherwise: a plain tree.
      {"not a subscription", Of(R"({"messageType":1,"logEvents":2})"), true, "",
       "(json.Object) (len=2) {\n (string) (len=11) \"messageType\": (int64) 1,\n"
       " (string) (len=9) \"logEvents\": (int64) 2\n}\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kinesis::DecodedData d;
    // Preset so the undecoded cases can prove d was not touched.
    d.Problem = "untouched";
    // Default limits throughout.
    kinesis::DecodeLimits limits;
    ASSERT_EQ(kinesis::Decode(c.data, limits, d), c.decoded);
    if (!c.decoded) {
      EXPECT_EQ(d.Problem, "untouched");
      continue;
    }
    EXPECT_EQ(d.Compression, c.compression);
    // An empty expected value means the value is not checked, as in the cut stream.
    if (!c.value.empty()) {
      EXPECT_EQ(Dump(d.Value), c.value);
    }
    // Prefix match, and an empty expected problem matches any text here.
    EXPECT_EQ(d.Problem.substr(0, c.problem.size()), c.problem);
  }
}

}  // namespace
