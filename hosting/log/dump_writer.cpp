// A dump's run of JSON objects.
//
// The text is escaped as it arrives, straight into the buffer of the object
// it goes to, which already holds the object's opening fields; an object is
// closed when the next character does not fit (the text limit or the line
// limit). It ends after the last line feed it holds: what follows that line
// feed, the start of an unfinished line, moves to the next object; an object
// without a line feed (a single longer line) ends where it is full. Cuts
// fall between characters, so the escaped texts of the objects, one after
// another, are the escaped text of the whole dump. The numbering waits until
// the text has ended, when each object gets its "part" and "parts".
#include <algorithm>
#include <cstring>
#include <string>

#include "hosting/log.h"
#include "internal/json_escape.h"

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

}  // namespace

struct JsonDumpWriter::State {
  std::string prefix;              // the opening fields, up to the message's first quote
  std::size_t budget_end;          // the end of the message in a buffer, at the most
  std::vector<ObjectBuffer> done;  // the objects closed so far
  ObjectBuffer current;            // the object being filled (no data before the first byte)
  std::size_t text = 0;            // dump text bytes in `current`
  // Just after the last line feed in `current`: the text bytes and the
  // buffer offset up to there (offset 0: none yet).
  std::size_t line_text = 0;
  std::size_t line_end = 0;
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
    if (line_end != 0 && line_end < current.size) {
      const std::size_t tail = current.size - line_end;
      Reserve(next, tail);
      std::memcpy(next.data.get() + next.size, current.data.get() + line_end, tail);
      next.size += tail;
      current.size = line_end;
      text -= line_text;
    } else {
      text = 0;
    }
    done.push_back(std::move(current));
    current = std::move(next);
    line_text = 0;
    line_end = 0;
  }

  // Escapes the text `s` (n bytes) into the objects. Stops before a UTF-8
  // sequence that `s` ends in the middle of, unless `final`, when its bytes
  // are escaped as bytes that are not UTF-8. Returns how many bytes it took.
  std::size_t Escape(const unsigned char* s, std::size_t n, bool final) {
    std::size_t i = 0;
    char esc[8];
    while (i < n) {
      if (!current.data) current = NewBuffer(FirstRoom());
      const std::size_t room = std::min({kMaxPartText - text, budget_end - current.size, n - i});
      if (room > 0) {
        Reserve(current, room);
        const std::size_t run =
            internal::CopyPlainRun(s + i, room, current.data.get() + current.size);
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
        escaped_size = internal::EscapeAscii(c, esc);
      } else {
        bool more = false;
        const std::size_t len = internal::Utf8Length(s + i, n - i, more);
        if (more && !final) break;
        if (len == 0) {
          internal::EscapeInvalid(c, esc);
          escaped_size = internal::kInvalidEscapeLength;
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
      if (c == '\n') {
        line_text = text;
        line_end = current.size;
      }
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
  const std::string parts = std::to_string(st.done.size());
  for (std::size_t k = 0; k < st.done.size(); ++k) {
    const std::string suffix =
        "\",\"part\":" + std::to_string(k + 1) + ",\"parts\":" + parts + "}\n";
    ObjectBuffer& l = st.done[k];
    std::memcpy(l.data.get() + l.size, suffix.data(), suffix.size());
    l.size += suffix.size();
  }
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
  std::lock_guard<std::mutex> lock(internal::LogOutputMutex());
  for (const ObjectBuffer& l : state_->done)
    (void)strfmt::WriteAll(fd, std::string_view(l.data.get(), l.size));
}

}  // namespace hosting
