// A dump's run of JSON objects.
//
// The text is escaped as it arrives, straight into the buffer of the object
// it goes to, which already holds the object's opening fields; an object is
// closed when the next character does not fit (the text limit or the line
// limit). It ends after the last line feed it holds: what follows that line
// feed, the start of an unfinished line, moves to the next object; an object
// without a line feed (a single longer line) ends where it is full. Cuts
// fall between characters, so the escaped texts of the objects, one after
// another, are the escaped text of the whole dump. The last line feed is
// looked for only when an object is closed, in its escaped text, where a
// line feed is the only "n" after an odd number of backslashes. The
// numbering waits until the text has ended, when each object gets its
// "part" and "parts".
//
// Most of the text goes through a loop over blocks of bytes that checks
// nothing but the block itself: it runs for as many blocks as the input
// holds and the object has room for, with every block's longest escapes.
// Where the processor has SSSE3, a block of sixteen bytes that needs no
// escape but a backslash in front ('"', '\\' and the line feed, which also
// becomes 'n', together nearly every escape of a dump) is escaped without a
// branch, with two byte shuffles.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string>

#include "hosting/log.h"
#include "textbase/cpu.h"
#include "textbase/json_block.h"
#include "textbase/json_string.h"
#include "textbase/output_lock.h"
#include "textbase/utf8.h"

#if defined(TEXTBASE_X86_DISPATCH)
#define HOSTING_LOG_SSSE3 1
#include <immintrin.h>
#endif

namespace hosting {

namespace {

// Room for the closing fields: '"', ',"part":', ',"parts":', two 20-digit
// numbers, '}' and the line feed.
constexpr std::size_t kSuffixRoom = 64;

// The buffer of one object: its line as far as it is made.
struct ObjectBuffer {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  std::size_t capacity = 0;
};

// Where the escaping of a run of blocks stands: the object's buffer, the
// end of the room for its message, and the text it may still take.
struct Cursor {
  char* out;
  const char* out_end;
  std::size_t text_left;
};

// Escapes blocks of textbase::kJsonBlock bytes, each special character on its
// own after the plain bytes before it; returns where it stopped. With
// `one_step`, stops after the first block or special character.
std::size_t EscapeBlocksPortable(const unsigned char* s, std::size_t n, std::size_t i, Cursor& c,
                                 bool one_step) {
  constexpr std::size_t kBlock = textbase::kJsonBlock;
  // In locals: stores through `out` could otherwise change them.
  char* out = c.out;
  std::size_t text_left = c.text_left;
  while (n - i >= kBlock && text_left >= kBlock + 4 &&
         static_cast<std::size_t>(c.out_end - out) >= kBlock + textbase::kMaxJsonByteEscape) {
    const std::size_t k = textbase::CopyJsonBlock(s + i, out);  // kept as far as it is plain
    out += k;
    i += k;
    text_left -= k;
    if (k < kBlock) {
      const unsigned char ch = s[i];
      if (ch < 0x80) {
        out += textbase::EscapeJsonAscii(ch, out);
        ++i;
        --text_left;
      } else {
        bool more = false;
        const std::size_t len = textbase::Utf8SequenceLength(s + i, n - i, &more);
        if (more) break;
        if (len == 0) {
          out += textbase::EscapeJsonInvalidByte(ch, textbase::InvalidUtf8::kEscapeByte, out);
          ++i;
          --text_left;
        } else {
          std::memcpy(out, s + i, len);
          out += len;
          i += len;
          text_left -= len;
        }
      }
    }
    if (one_step) break;
  }
  c.out = out;
  c.text_left = text_left;
  return i;
}

#if defined(HOSTING_LOG_SSSE3)

// Escapes blocks of sixteen bytes that need no escape but a backslash in
// front; stops before a block with any other byte that is not plain.
__attribute__((target("ssse3"))) std::size_t EscapeBlocksSsse3(const unsigned char* s,
                                                               std::size_t n, std::size_t i,
                                                               Cursor& c) {
  const __m128i below_space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i letter_n = _mm_set1_epi8('n');
  // In locals: stores through `out` could otherwise change them.
  char* out = c.out;
  const unsigned char* p = s + i;
  const unsigned char* const end = s + n;
  std::size_t text_left = c.text_left;
  for (;;) {
    // As many blocks as surely fit: each takes 16 text bytes and at most
    // 32 bytes of room (the stores write 16 bytes past the last byte kept).
    const std::size_t blocks = std::min({static_cast<std::size_t>(end - p) / 16, text_left / 16,
                                         static_cast<std::size_t>(c.out_end - out) / 32});
    if (blocks == 0) break;
    const unsigned char* const stop = p + 16 * blocks;
    const unsigned char* const first = p;
    for (; p != stop; p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_prefetch(out + 2048, _MM_HINT_T0);
      const __m128i nl = _mm_cmpeq_epi8(v, line_feed);
      // Controls and bytes from 0x80 up are the signed bytes below 0x20.
      const __m128i other = _mm_andnot_si128(nl, _mm_cmplt_epi8(v, below_space));
      if (_mm_movemask_epi8(other) != 0) break;
      const __m128i escaped =
          _mm_or_si128(nl, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(escaped));
      // The line feed written as the letter of its escape.
      const __m128i text = _mm_or_si128(_mm_andnot_si128(nl, v), _mm_and_si128(nl, letter_n));
      out = textbase::StoreWithBackslashes(text, mask, out);
    }
    text_left -= static_cast<std::size_t>(p - first);
    if (p != stop) break;
  }
  c.out = out;
  c.text_left = text_left;
  return static_cast<std::size_t>(p - s);
}

// Escapes the 32 bytes in `v`, of which those whose bits are set in `keep`
// are the text's, to `out`: false, having written nothing, when a kept
// byte needs more than a backslash in front. Stores 64 bytes from `out` on
// at the most; `out` is moved past what is kept.
__attribute__((target("avx2,popcnt"), always_inline)) inline bool EscapeBlock32(__m256i v,
                                                                                unsigned keep,
                                                                                char*& out) {
  const __m256i nl = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'));
  // Controls and bytes from 0x80 up are the signed bytes below 0x20.
  const __m256i other = _mm256_andnot_si256(nl, _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v));
  if ((static_cast<unsigned>(_mm256_movemask_epi8(other)) & keep) != 0) return false;
  const __m256i escaped =
      _mm256_or_si256(nl, _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')),
                                          _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))));
  const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(escaped)) & keep;
  const auto kept = static_cast<unsigned>(std::popcount(keep));
  if (mask == 0) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    out += kept;
    return true;
  }
  // The line feed written as the letter of its escape ('n' is 0x0A | 0x64).
  const __m256i text = _mm256_or_si256(v, _mm256_and_si256(nl, _mm256_set1_epi8(0x64)));
  textbase::StoreWithBackslashesCounted(_mm256_castsi256_si128(text), mask & 0xFFFF, out);
  textbase::StoreWithBackslashesCounted(
      _mm256_extracti128_si256(text, 1), mask >> 16,
      out + (16 + static_cast<unsigned>(std::popcount(mask & 0xFFFF))));
  out += kept + static_cast<unsigned>(std::popcount(mask));
  return true;
}

// The same with blocks of 32 bytes, and the last bytes of the text, fewer
// than 32, as one block more.
__attribute__((target("avx2,popcnt"))) std::size_t EscapeBlocksAvx2(const unsigned char* s,
                                                                    std::size_t n, std::size_t i,
                                                                    Cursor& c) {
  // In locals: stores through `out` could otherwise change them.
  char* out = c.out;
  const unsigned char* p = s + i;
  const unsigned char* const end = s + n;
  std::size_t text_left = c.text_left;
  for (;;) {
    // As many blocks as surely fit: each takes 32 text bytes and at most
    // 64 bytes of room (the stores write 16 bytes past the last byte kept).
    const std::size_t blocks = std::min({static_cast<std::size_t>(end - p) / 32, text_left / 32,
                                         static_cast<std::size_t>(c.out_end - out) / 64});
    if (blocks == 0) break;
    const unsigned char* const stop = p + 32 * blocks;
    const unsigned char* const first = p;
    for (; p != stop; p += 32) {
      _mm_prefetch(out + 2048, _MM_HINT_T0);
      if (!EscapeBlock32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), ~0u, out)) break;
    }
    text_left -= static_cast<std::size_t>(p - first);
    if (p != stop) break;
  }
  // The end of the text, copied out so that nothing past it is read.
  const auto rest = static_cast<std::size_t>(end - p);
  if (rest > 0 && rest < 32 && rest <= text_left &&
      static_cast<std::size_t>(c.out_end - out) >= 64) {
    alignas(32) unsigned char last[32] = {};
    std::memcpy(last, p, rest);
    if (EscapeBlock32(_mm256_load_si256(reinterpret_cast<const __m256i*>(last)), (1u << rest) - 1,
                      out)) {
      p = end;
      text_left -= rest;
    }
  }
  c.out = out;
  c.text_left = text_left;
  return static_cast<std::size_t>(p - s);
}

#endif

// The offset just after the last line feed escaped in `escaped` (without
// the opening fields); 0 when there is none. A line feed is written "\n":
// an "n" after an odd number of backslashes (an even number escapes
// backslashes, and no other escape holds an "n").
std::size_t AfterLastLineFeed(std::string_view escaped) {
  for (std::size_t k = escaped.size(); k > 1; --k) {
    if (escaped[k - 1] != 'n' || escaped[k - 2] != '\\') continue;
    std::size_t backslashes = 1;
    while (backslashes < k - 1 && escaped[k - 2 - backslashes] == '\\')
      ++backslashes;
    if (backslashes % 2 == 1) return k;
  }
  return 0;
}

// The number of text bytes that `escaped` (whole escapes only) stands for.
std::size_t TextLength(std::string_view escaped) {
  std::size_t text = 0;
  for (std::size_t k = 0; k < escaped.size(); ++text) {
    if (escaped[k] != '\\') {
      ++k;
    } else {
      k += escaped[k + 1] == 'u' ? 6 : 2;  // \u00XX and \udcXX stand for one byte
    }
  }
  return text;
}

}  // namespace

struct JsonDumpWriter::State {
  std::string prefix;                 // the opening fields, up to the message's first quote
  std::size_t budget_end;             // the end of the message in a buffer, at the most
  std::vector<ObjectBuffer> done;     // the objects closed and not written yet
  std::size_t done_bytes = 0;         // the bytes of `done`
  int stream_fd = -1;                 // where the run goes once it is long (StreamTo)
  std::size_t stream_after = 0;       // how long, in bytes of objects held
  std::size_t written = 0;            // the objects of the run written so far
  std::unique_lock<std::mutex> lock;  // the output's, from the first object written
  ObjectBuffer current;               // the object being filled (no data before the first byte)
  std::size_t text = 0;               // dump text bytes in `current`
  // The start of a UTF-8 sequence that the next Write goes on with.
  unsigned char pending[4] = {};
  std::size_t pending_size = 0;
  bool finished = false;

  // A buffer holding the opening fields, with room for `message` bytes of
  // message.
  ObjectBuffer NewBuffer(std::size_t message) const {
    ObjectBuffer l;
    l.capacity = prefix.size() + message + kSuffixRoom;
    l.data = std::make_unique_for_overwrite<char[]>(l.capacity);
    std::memcpy(l.data.get(), prefix.data(), prefix.size());
    l.size = prefix.size();
    return l;
  }

  // Most objects need little more room than their text; the rest grow once.
  std::size_t FirstRoom() const {
    return std::min(budget_end - prefix.size(), kMaxPartText + kMaxPartText / 4);
  }

  // Makes room for `n` more message bytes in `l` (within the budget).
  void Reserve(ObjectBuffer& l, std::size_t n) const {
    if (l.size + n + kSuffixRoom <= l.capacity) return;
    const std::size_t capacity = budget_end + kSuffixRoom;
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(data.get(), l.data.get(), l.size);
    l.data = std::move(data);
    l.capacity = capacity;
  }

  // Closes the current object: after its last line feed, the rest going on
  // in the next one; where it is full when it has no line feed.
  void Cut() {
    ObjectBuffer next = NewBuffer(FirstRoom());
    const std::string_view message(current.data.get() + prefix.size(),
                                   current.size - prefix.size());
    const std::size_t line_end = AfterLastLineFeed(message);
    if (line_end != 0) {
      const std::string_view tail = message.substr(line_end);
      Reserve(next, tail.size());
      std::memcpy(next.data.get() + next.size, tail.data(), tail.size());
      next.size += tail.size();
      current.size = prefix.size() + line_end;
      text = TextLength(tail);
    } else {
      text = 0;
    }
    done_bytes += current.size;
    done.push_back(std::move(current));
    current = std::move(next);
    if (stream_fd >= 0 && done_bytes > stream_after) WriteHeld();
  }

  // Ends object `l` (the run's object number `part`) with its closing
  // fields: "parts" only when it is known to be the last. They go in the
  // room kept for them (kSuffixRoom), with no allocation.
  static void Close(ObjectBuffer& l, std::size_t part, std::size_t parts) {
    char* o = l.data.get() + l.size;
    char* const end = l.data.get() + l.capacity;
    const auto put = [&o](std::string_view s) {
      std::memcpy(o, s.data(), s.size());
      o += s.size();
    };
    put("\",\"part\":");
    o = std::to_chars(o, end, part).ptr;
    if (parts != 0) {
      put(",\"parts\":");
      o = std::to_chars(o, end, parts).ptr;
    }
    put("}\n");
    l.size = static_cast<std::size_t>(o - l.data.get());
  }

  // Writes the objects held but the last (which may turn out to be the
  // run's last, and then carries "parts"), under the output's lock, taken
  // now and held to the end of the run.
  void WriteHeld() {
    if (!lock.owns_lock()) lock = std::unique_lock<std::mutex>(textbase::StdoutBlockMutex());
    for (std::size_t k = 0; k + 1 < done.size(); ++k) {
      Close(done[k], ++written, 0);
      strfmt::WriteNotingFailure(stream_fd, std::string_view(done[k].data.get(), done[k].size));
    }
    done.erase(done.begin(), done.end() - 1);
    done_bytes = done.back().size;
  }

  // Escapes s[i, n) into the current object for as long as the loops over
  // blocks can; returns where they stopped. They leave the rest to Escape:
  // the last bytes before a limit or the end of `s`, a UTF-8 sequence that
  // `s` ends in the middle of, and (with SSSE3) the blocks with a byte that
  // is not plain and needs more than a backslash in front.
  std::size_t EscapeBlocks(const unsigned char* s, std::size_t n, std::size_t i) {
    char* const base = current.data.get();
    Cursor c{base + current.size, base + std::min(current.capacity - kSuffixRoom, budget_end),
             kMaxPartText - text};
#if defined(HOSTING_LOG_SSSE3)
    if (textbase::HasSsse3()) {
      // The blocks that need more than backslashes one step at a time in
      // between.
      const bool avx2 = textbase::HasAvx2();
      for (;;) {
        if (avx2) i = EscapeBlocksAvx2(s, n, i, c);
        i = EscapeBlocksSsse3(s, n, i, c);
        const std::size_t before = i;
        i = EscapeBlocksPortable(s, n, i, c, /*one_step=*/true);
        if (i == before) break;
      }
    }
#endif
    i = EscapeBlocksPortable(s, n, i, c, /*one_step=*/false);
    current.size = static_cast<std::size_t>(c.out - base);
    text = kMaxPartText - c.text_left;
    return i;
  }

  // Escapes the text `s` (n bytes) into the objects. Stops before a UTF-8
  // sequence that `s` ends in the middle of, unless `final`, when its bytes
  // are escaped as bytes that are not UTF-8. Returns how many bytes it took.
  std::size_t Escape(const unsigned char* s, std::size_t n, bool final) {
    std::size_t i = 0;
    char esc[8];
    while (i < n) {
      if (!current.data) current = NewBuffer(FirstRoom());
      i = EscapeBlocks(s, n, i);
      if (i == n) break;
      const std::size_t room = std::min({kMaxPartText - text, budget_end - current.size, n - i});
      if (room > 0) {
        Reserve(current, room);
        const std::size_t run =
            textbase::CopyJsonPlainRun(s + i, room, current.data.get() + current.size);
        current.size += run;
        text += run;
        i += run;
        if (i == n) break;
      }
      const unsigned char c = s[i];
      const char* bytes = esc;
      std::size_t text_size = 1;
      std::size_t escaped_size = 0;
      if (c < 0x80) {
        escaped_size = textbase::EscapeJsonAscii(c, esc);
      } else {
        bool more = false;
        const std::size_t len = textbase::Utf8SequenceLength(s + i, n - i, &more);
        if (more && !final) break;
        if (len == 0) {
          escaped_size =
              textbase::EscapeJsonInvalidByte(c, textbase::InvalidUtf8::kEscapeByte, esc);
        } else {
          bytes = reinterpret_cast<const char*>(s + i);
          text_size = len;
          escaped_size = len;
        }
      }
      if (text_size > kMaxPartText - text || escaped_size > budget_end - current.size) {
        Cut();
        continue;
      }
      Reserve(current, escaped_size);
      std::memcpy(current.data.get() + current.size, bytes, escaped_size);
      current.size += escaped_size;
      text += text_size;
      i += text_size;
    }
    return i;
  }
};

JsonDumpWriter::JsonDumpWriter(std::string_view request_id, std::string_view trace_id,
                               std::chrono::system_clock::time_point time)
    : state_(std::make_unique<State>()) {
  std::string prefix = JsonLogLine(LogLevel::kInfo, time, request_id, trace_id).Finish();
  prefix.resize(prefix.size() - 2);  // the closing brace and line feed
  prefix += ",\"message\":\"";
  State& st = *state_;
  st.prefix = std::move(prefix);
  std::size_t budget = kMinPartEscaped;
  if (kMaxLogLine > st.prefix.size() + kSuffixRoom + kMinPartEscaped) {
    budget = kMaxLogLine - st.prefix.size() - kSuffixRoom;
  }
  st.budget_end = st.prefix.size() + budget;
}

JsonDumpWriter::~JsonDumpWriter() = default;

void JsonDumpWriter::Write(std::string_view text) {
  State& st = *state_;
  if (st.finished) return;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  // A sequence left unfinished by the last write goes on with this one.
  while (st.pending_size > 0 && n > 0) {
    unsigned char joined[8];
    const std::size_t old = st.pending_size;
    const std::size_t k = std::min<std::size_t>(n, 4);
    std::memcpy(joined, st.pending, old);
    std::memcpy(joined + old, s, k);
    st.pending_size = 0;
    const std::size_t used = st.Escape(joined, old + k, false);
    if (used < old) {  // still unfinished: this write was shorter than the rest of it
      std::memcpy(st.pending, joined, old + k);
      st.pending_size = old + k;
      return;
    }
    s += used - old;
    n -= used - old;
  }
  const std::size_t used = st.Escape(s, n, false);
  std::memcpy(st.pending, s + used, n - used);  // fewer than 4 bytes
  st.pending_size = n - used;
}

strfmt::JsonRoom JsonDumpWriter::ReserveJson() {
  State& st = *state_;
  if (st.finished || st.pending_size > 0) return {};
  if (!st.current.data) st.current = st.NewBuffer(st.FirstRoom());
  // The buffer's room for the suffix stays writable: it is over
  // JsonRoom::kSlack.
  static_assert(kSuffixRoom >= strfmt::JsonRoom::kSlack);
  const std::size_t end = std::min(st.current.capacity - kSuffixRoom, st.budget_end);
  return {st.current.data.get() + st.current.size, kMaxPartText - st.text, end - st.current.size};
}

void JsonDumpWriter::CommitJson(std::size_t text, std::size_t bytes) {
  State& st = *state_;
  st.current.size += bytes;
  st.text += text;
}

void JsonDumpWriter::Finish() {
  State& st = *state_;
  if (st.finished) return;
  st.finished = true;
  if (st.pending_size > 0) {
    (void)st.Escape(st.pending, st.pending_size, true);
    st.pending_size = 0;
  }
  if (st.text > 0) st.done.push_back(std::move(st.current));
  st.current = ObjectBuffer{};
  // A run begun before its end was known: "parts" on its last object only.
  const std::size_t parts = st.written + st.done.size();
  for (std::size_t k = 0; k < st.done.size(); ++k) {
    const bool last = k + 1 == st.done.size();
    State::Close(st.done[k], st.written + k + 1, st.written == 0 || last ? parts : 0);
  }
}

void JsonDumpWriter::StreamTo(int fd, std::size_t after_bytes) {
  state_->stream_fd = fd;
  state_->stream_after = after_bytes;
}

std::size_t JsonDumpWriter::Parts() const {
  return state_->done.size();
}

std::string_view JsonDumpWriter::Line(std::size_t i) const {
  const ObjectBuffer& l = state_->done.at(i);
  return {l.data.get(), l.size};
}

void JsonDumpWriter::WriteTo(int fd) {
  Finish();
  State& st = *state_;
  if (!st.lock.owns_lock()) st.lock = std::unique_lock<std::mutex>(textbase::StdoutBlockMutex());
  for (const ObjectBuffer& l : st.done)
    strfmt::WriteNotingFailure(fd, std::string_view(l.data.get(), l.size));
  st.lock.unlock();
}

}  // namespace hosting
