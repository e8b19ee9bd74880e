// Failures of the gob codec and of the layers built on it, as values.
#ifndef GOB_ERROR_H_
#define GOB_ERROR_H_

#include <optional>
#include <string>

namespace gob {

// A failure: the text says what went wrong ("gob: ..." for codec errors,
// "EOF" when a stream ended cleanly between two messages).
struct Error {
  std::string text;
};

// The outcome of an operation that yields nothing else: empty on success,
// the failure otherwise. Functions returning it are [[nodiscard]], so that
// `if (auto err = f()) return err;` is the usual way to consume it.
using Status = std::optional<Error>;

// The text of a clean end of stream, met before the first byte of a message.
inline constexpr const char* kEofText = "EOF";

// True when `status` reports a clean end of stream.
[[nodiscard]] inline bool IsEof(const Status& status) {
  return status.has_value() && status->text == kEofText;
}

}  // namespace gob

#endif  // GOB_ERROR_H_
