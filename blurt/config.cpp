// The configuration record and the dump entry points.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <ostream>

#include "blurt/internal/common.h"
#include "strfmt/stdout_block.h"
#include "strfmt/writer.h"

namespace blurt {

// Made before, and so destroyed after, every object of the program that has
// no priority of its own: a static destructor may still dump with it.
__attribute__((init_priority(101))) ConfigState Config;

namespace {

// A C++ output stream; the dump hands it its output in large pieces.
class OstreamWriter final : public Writer {
 public:
  explicit OstreamWriter(std::ostream& os) : os_(os) {}
  void Write(std::string_view s) override {
    os_.write(s.data(), static_cast<std::streamsize>(s.size()));
  }

 private:
  std::ostream& os_;
};

// Dumps to standard output under way on this thread. A value's String or
// Error method may itself dump to standard output (or use BLURT) while the
// dump that prints the value holds the lock over the blocks of output.
thread_local int stdoutDumpsUnderWay = 0;

// Standard output for a dump made inside another one on the same thread:
// the outer dump holds the lock over the blocks, which is not recursive, so
// this one writes without taking it. Its text comes before what the outer
// dump still holds in its buffer.
class NestedStdoutWriter final : public Writer {
 public:
  void Write(std::string_view s) override {
    if (!flushed_) {
      std::cout.flush();
      std::fflush(stdout);
      flushed_ = true;
    }
    static_cast<void>(strfmt::WriteAll(STDOUT_FILENO, s));
  }

 private:
  bool flushed_ = false;
};

// Calls `dump` with the writer of standard output for a dump on this
// thread: one block under the lock, or, inside another dump, the nested
// writer.
template <class Dump>
void dumpToStdout(Dump&& dump) {
  if (stdoutDumpsUnderWay > 0) {
    NestedStdoutWriter w;
    dump(w);
    return;
  }
  struct underWay {
    underWay() { ++stdoutDumpsUnderWay; }
    ~underWay() { --stdoutDumpsUnderWay; }
    underWay(const underWay&) = delete;
    underWay& operator=(const underWay&) = delete;
  } under_way;
  strfmt::StdoutBlockWriter w;
  dump(w);
}

}  // namespace

void ConfigState::DumpValues(std::span<const reflect::AnyRef> a) const {
  // One dump call's output is one block on standard output; the dump of a
  // small value, which the dump's own buffer holds whole, is made without
  // the lock and written under it in one piece.
  dumpToStdout(
      [&](Writer& w) { internal::fdump(*this, w, a, internal::colorsFor(Color, STDOUT_FILENO)); });
}

namespace internal {

void dumpLabelled(std::string_view file, int line, std::string_view text, reflect::AnyRef v) {
  std::string label;
  label.reserve(file.size() + text.size() + 16);
  label.append(file)
      .append(":")
      .append(std::to_string(line))
      .append(": ")
      .append(text)
      .append(" = ");
  dumpToStdout([&](Writer& w) {
    w.Write(label);
    const reflect::AnyRef values[] = {v};
    fdump(Config, w, values, colorsFor(Config.Color, STDOUT_FILENO));
  });
}

}  // namespace internal

void ConfigState::FdumpValues(std::ostream& os, std::span<const reflect::AnyRef> a) const {
  OstreamWriter w(os);
  internal::fdump(*this, w, a, internal::colorsFor(Color, -1));
}

void ConfigState::FdumpValues(std::ostream& os, std::initializer_list<reflect::AnyRef> a) const {
  FdumpValues(os, std::span<const reflect::AnyRef>(a.begin(), a.size()));
}

void ConfigState::FdumpValues(Writer& w, std::span<const reflect::AnyRef> a) const {
  internal::fdump(*this, w, a, internal::colorsFor(Color, -1));
}

std::string ConfigState::SdumpValues(std::span<const reflect::AnyRef> a) const {
  strfmt::StringWriter w;
  internal::fdump(*this, w, a, internal::colorsFor(Color, -1));
  return w.take();
}

void ConfigState::DumpValues(std::initializer_list<reflect::AnyRef> a) const {
  DumpValues(std::span<const reflect::AnyRef>(a.begin(), a.size()));
}

void ConfigState::FdumpValues(Writer& w, std::initializer_list<reflect::AnyRef> a) const {
  FdumpValues(w, std::span<const reflect::AnyRef>(a.begin(), a.size()));
}

std::string ConfigState::SdumpValues(std::initializer_list<reflect::AnyRef> a) const {
  return SdumpValues(std::span<const reflect::AnyRef>(a.begin(), a.size()));
}

}  // namespace blurt
