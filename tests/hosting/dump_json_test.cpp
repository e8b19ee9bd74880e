// Dumps made straight into a run of JSON objects: the hex dumps that the
// printer hands the run already escaped make exactly the objects that the
// escape of the same text makes, wherever the objects are cut.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blurt/blurt.h"
#include "hosting/log.h"
#include "reflect/reflect.h"

namespace dumpjson {

struct Frame {
  std::string Name;
  std::vector<std::uint8_t> Data;
};
REFLECT_RECORD(dumpjson, Frame, (), (Name, Data))

}  // namespace dumpjson

namespace hosting {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

const system_clock::time_point kTime(milliseconds(1714564800123));

// A run's writer that counts the text handed to it escaped, so that a test
// knows it went that way.
class CountingSink final : public strfmt::Writer {
 public:
  explicit CountingSink(JsonDumpWriter& run) : run_(run) {}
  void Write(std::string_view bytes) override { run_.Write(bytes); }
  bool KeepsJson() const override { return run_.KeepsJson(); }
  strfmt::JsonRoom ReserveJson() override { return run_.ReserveJson(); }
  void CommitJson(std::size_t text, std::size_t bytes) override {
    escaped_ += text;
    run_.CommitJson(text, bytes);
  }
  std::size_t escaped() const { return escaped_; }

 private:
  JsonDumpWriter& run_;
  std::size_t escaped_ = 0;
};

// The objects of a finished run.
std::vector<std::string> Lines(const JsonDumpWriter& w) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < w.Parts(); ++i)
    lines.emplace_back(w.Line(i));
  return lines;
}

// Expects the same runs, pointing at the first object that differs.
void ExpectSameRun(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  ASSERT_EQ(got.size(), want.size()) << "objects";
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      std::size_t at = 0;
      while (at < got[i].size() && at < want[i].size() && got[i][at] == want[i][at])
        ++at;
      ADD_FAILURE() << "object " << i + 1 << " of " << got.size() << " differs at byte " << at
                    << ": ..." << got[i].substr(at > 40 ? at - 40 : 0, 80) << "... instead of ..."
                    << want[i].substr(at > 40 ? at - 40 : 0, 80) << "...";
      return;
    }
  }
}

std::vector<std::uint8_t> BytesOf(std::size_t n, const std::function<std::uint8_t(std::size_t)>& at) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = at(i);
  return v;
}

// Every byte value in turn, from `from` on.
std::function<std::uint8_t(std::size_t)> Counting(std::size_t from = 0) {
  return [from](std::size_t i) { return static_cast<std::uint8_t>(from + i); };
}

// Bytes that are all `a` and `b`, taking turns.
std::function<std::uint8_t(std::size_t)> Alternating(std::uint8_t a, std::uint8_t b) {
  return [a, b](std::size_t i) { return i % 2 == 0 ? a : b; };
}

struct Case {
  std::string name;
  std::string before;     // written to the run before the dump
  blurt::ConfigState cs;  // how the value is dumped
  std::function<void(const blurt::ConfigState&, strfmt::Writer&)> dump;
  bool escaped = true;  // whether some of the dump goes in escaped
};

Case FrameCase(std::string name, std::size_t name_size, std::vector<std::uint8_t> data) {
  Case c;
  c.name = std::move(name);
  auto frame = std::make_shared<dumpjson::Frame>(
      dumpjson::Frame{std::string(name_size, 'n'), std::move(data)});
  c.dump = [frame](const blurt::ConfigState& cs, strfmt::Writer& w) { cs.Fdump(w, *frame); };
  return c;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (std::size_t size : {0, 1, 15, 16, 17, 31, 255, 256, 257, 4096, 40000, 70001}) {
    cases.push_back(FrameCase("counting " + std::to_string(size), 3, BytesOf(size, Counting())));
    cases.back().escaped = size > 0;
  }
  // Cuts that land at every place in and around the lines of a hex dump:
  // a name of each length moves the lines along, over more than a line.
  for (std::size_t name = 0; name <= 82; ++name) {
    cases.push_back(FrameCase("cut after a name of " + std::to_string(name), name,
                              BytesOf(14000 + name, Counting(name))));
  }
  cases.push_back(FrameCase("quotes", 1, std::vector<std::uint8_t>(20000, '"')));
  cases.push_back(FrameCase("backslashes", 1, std::vector<std::uint8_t>(20000, '\\')));
  cases.push_back(FrameCase("quotes and backslashes", 1,
                            BytesOf(20011, Alternating('"', '\\'))));
  cases.push_back(FrameCase("quotes and points", 1, BytesOf(20011, Alternating('"', 0xC3))));
  cases.push_back(FrameCase("non-ASCII", 1, BytesOf(20000, Counting(0x80))));
  cases.push_back(FrameCase("controls", 1, BytesOf(20000, [](std::size_t i) {
                              return static_cast<std::uint8_t>(i % 0x20);
                            })));
  {
    // An object whose room for escapes runs out before its room for text:
    // the text before the dump escapes to six bytes a byte.
    for (std::size_t before : {30000, 39990, 40000, 41234, 42000, 65535}) {
      Case c = FrameCase("after " + std::to_string(before) + " controls", 5,
                         BytesOf(30000, Counting()));
      c.before = std::string(before, '\x01');
      cases.push_back(std::move(c));
    }
  }
  {
    // The start of a UTF-8 character left unfinished before the dump.
    for (const char* start : {"\xE2", "\xE2\x82", "\xF0\x9F\x98"}) {
      Case c = FrameCase("after an unfinished character", 2, BytesOf(5000, Counting()));
      c.before = start;
      cases.push_back(std::move(c));
    }
  }
  {
    // Indentations of many bytes: nested byte slices, and a long unit.
    auto nested = std::make_shared<std::vector<std::vector<std::vector<std::uint8_t>>>>();
    for (std::size_t i = 0; i < 6; ++i) {
      nested->emplace_back();
      for (std::size_t j = 0; j < 4; ++j)
        nested->back().push_back(BytesOf(1000 * i + 37 * j, Counting(i + j)));
    }
    for (std::string unit : {" ", "  ", "                                        "}) {
      Case c;
      c.name = "nested, indented by " + std::to_string(unit.size());
      c.cs.Indent = unit;
      c.dump = [nested](const blurt::ConfigState& cs, strfmt::Writer& w) { cs.Fdump(w, *nested); };
      cases.push_back(std::move(c));
    }
    // An indentation that is escaped itself takes the way of all text.
    Case c;
    c.name = "nested, indented by tabs";
    c.cs.Indent = "\t";
    c.dump = [nested](const blurt::ConfigState& cs, strfmt::Writer& w) { cs.Fdump(w, *nested); };
    c.escaped = false;
    cases.push_back(std::move(c));
  }
  for (std::int64_t cap : {1, 16, 17, 13000}) {
    Case c = FrameCase("at most " + std::to_string(cap) + " bytes", 4, BytesOf(20000, Counting()));
    c.cs.MaxBytes = cap;
    cases.push_back(std::move(c));
  }
  {
    // Several values, one after another.
    auto frames = std::make_shared<std::vector<dumpjson::Frame>>();
    for (std::size_t i = 0; i < 300; ++i)
      frames->push_back({std::string(i % 50, '"'), BytesOf(i * 7, Counting(i))});
    Case c;
    c.name = "300 frames";
    c.dump = [frames](const blurt::ConfigState& cs, strfmt::Writer& w) {
      for (const dumpjson::Frame& f : *frames)
        cs.Fdump(w, f);
    };
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(DumpIntoJsonRun, HexDumpsHandedOverEscapedMakeTheObjectsOfTheTextsEscape) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    strfmt::StringWriter text;
    c.dump(c.cs, text);
    // The text escaped by the run as it comes, at once and in small pieces.
    JsonDumpWriter whole("req-7", "Root=1-5759e988", kTime);
    whole.Write(c.before + text.str());
    whole.Finish();
    JsonDumpWriter pieces("req-7", "Root=1-5759e988", kTime);
    const std::string all = c.before + text.str();
    for (std::size_t at = 0; at < all.size(); at += 4093)
      pieces.Write(std::string_view(all).substr(at, 4093));
    pieces.Finish();
    ExpectSameRun(Lines(pieces), Lines(whole));

    JsonDumpWriter direct("req-7", "Root=1-5759e988", kTime);
    CountingSink sink(direct);
    sink.Write(c.before);
    c.dump(c.cs, sink);
    direct.Finish();
    ExpectSameRun(Lines(direct), Lines(whole));
    if (c.escaped) {
      EXPECT_GT(sink.escaped(), 0U) << "no text went in escaped";
    } else {
      EXPECT_EQ(sink.escaped(), 0U);
    }
  }
}

// The bytes of the run written to a file as it is made, after `after`
// bytes of objects.
std::string Streamed(std::size_t after, const std::function<void(strfmt::Writer&)>& fill) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) {
    ADD_FAILURE() << "no temporary file";
    return {};
  }
  JsonDumpWriter w("req-7", "Root=1-5759e988", kTime);
  w.StreamTo(fileno(f), after);
  fill(w);
  w.WriteTo(fileno(f));
  std::string out(static_cast<std::size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  out.resize(std::fread(out.data(), 1, out.size(), f));
  std::fclose(f);
  return out;
}

TEST(DumpIntoJsonRun, ARunWrittenAsItIsMadeIsTheSameEitherWay) {
  dumpjson::Frame frame{"frame", BytesOf(300000, Counting())};
  const std::string text = blurt::Sdump(frame);
  for (std::size_t after : {0, 100000, 1000000}) {
    SCOPED_TRACE("after " + std::to_string(after) + " bytes");
    const std::string direct = Streamed(after, [&](strfmt::Writer& w) { blurt::Fdump(w, frame); });
    EXPECT_EQ(direct, Streamed(after, [&](strfmt::Writer& w) { w.Write(text); }));
    EXPECT_GT(direct.size(), text.size());
  }
}

}  // namespace
}  // namespace hosting
