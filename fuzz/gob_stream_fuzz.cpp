// A whole client stream read the way the RPC server reads a connection: a
// call header, then the argument record of the method it names (skipped for
// unknown methods), until the first header that cannot be read. The stream
// is read from a source in one piece and in small pieces, and in whole
// messages as the server frames them; all three readings must tell the same
// story.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gob/decoder.h>
#include <gob/framing.h>
#include <gob/limits.h>
#include <gob/source.h>
#include <hosting/records.h>
#include <rpc/headers.h>

#include "fuzz_util.h"

namespace {

void Append(std::string& log, const std::string& s) {
  log += std::to_string(s.size());
  log += ':';
  log += s;
  log += ';';
}

void Append(std::string& log, std::span<const std::uint8_t> bytes) {
  Append(log, std::string(bytes.begin(), bytes.end()));
}

void Append(std::string& log, std::int64_t v) {
  log += std::to_string(v);
  log += ';';
}

void Append(std::string& log, const gob::Status& st) {
  if (st) {
    log += "error ";
    Append(log, st->text);
  } else {
    log += "ok;";
  }
}

// Whether `st` says the stream itself broke (it ended, or a byte count is
// malformed or too large): nothing after it is in step, and the server
// reads no further.
bool StreamBroken(const gob::Status& st) {
  return st && (st->text == gob::kEofText || st->text == "unexpected EOF" ||
                st->text == gob::kMalformedLengthText ||
                st->text.rfind("gob: message of ", 0) == 0);
}

// Reads a client stream, one value after another: `read(type, value)` reads
// the next value into the record of description `type` at `value`, or
// discards it when `type` is null. Returns what was read, in order.
template <class Read>
std::string Serve(Read&& read) {
  std::string log;
  for (;;) {
    rpc::CallHeader call;
    gob::Status st = read(&gob::TypeOf<rpc::CallHeader>(), &call);
    Append(log, st);
    if (st) break;
    Append(log, call.ServiceMethod);
    Append(log, static_cast<std::int64_t>(call.Seq));
    if (call.ServiceMethod == "Function.Ping") {
      hosting::PingArgs args;
      st = read(&gob::TypeOf<hosting::PingArgs>(), &args);
      Append(log, st);
    } else if (call.ServiceMethod == "Function.Invoke") {
      hosting::InvokeArgs args;
      st = read(&gob::TypeOf<hosting::InvokeArgs>(), &args);
      Append(log, st);
      if (!st) {
        Append(log, args.Payload);
        Append(log, args.RequestId);
        Append(log, args.XAmznTraceId);
        Append(log, args.Deadline.Seconds);
        Append(log, args.Deadline.Nanos);
        Append(log, args.InvokedFunctionArn);
        Append(log, args.CognitoIdentityId);
        Append(log, args.CognitoIdentityPoolId);
        Append(log, args.ClientContext);
      }
    } else {
      log += "skip ";
      st = read(nullptr, nullptr);
      Append(log, st);
    }
    if (StreamBroken(st)) break;
  }
  return log;
}

// Serves the stream in `data` from a source, in reads of at most `chunk`
// bytes (0: all at once).
std::string ServeFromSource(std::span<const std::uint8_t> data, std::size_t chunk) {
  gob::MemorySource source(data, chunk);
  gob::Decoder decoder(source);
  return Serve([&](const gob::TypeDesc* type, void* value) {
    return type != nullptr ? decoder.DecodeValue(*type, value) : decoder.Skip();
  });
}

// Serves the stream in `data` as the RPC server reads a connection: framed
// into whole messages by their byte counts, each handed to the decoder as
// it completes, with the messages of a value that goes on in later ones
// held and handed over again.
std::string ServeInWholeMessages(std::span<const std::uint8_t> data) {
  std::vector<std::span<const std::uint8_t>> messages;
  std::string broken;  // why the framing stopped before the end, if it did
  bool cut = false;    // the stream ends inside a message
  for (std::size_t at = 0; at < data.size();) {
    const std::uint8_t first = data[at];
    const std::size_t prefix = gob::CountLength(first);
    if (prefix > gob::kMaxCountBytes) {
      broken = gob::kMalformedLengthText;
      break;
    }
    if (data.size() - at < prefix) {
      cut = true;
      break;
    }
    const std::uint64_t count = gob::ParseCount(data.subspan(at, prefix));
    if (count > gob::kMaxMessageSize) {
      broken = gob::MessageTooLargeText(count, gob::kMaxMessageSize);
      break;
    }
    if (data.size() - at - prefix < count) {
      cut = true;
      break;
    }
    messages.push_back(data.subspan(at + prefix, static_cast<std::size_t>(count)));
    at += prefix + static_cast<std::size_t>(count);
  }
  gob::Decoder decoder;
  std::size_t next = 0;
  return Serve([&](const gob::TypeDesc* type, void* value) -> gob::Status {
    std::vector<std::span<const std::uint8_t>> held;
    while (next < messages.size()) {
      held.push_back(messages[next++]);
      gob::Decoder::Progress progress;
      gob::Status st = decoder.ReadMessages(held, type, value, progress);
      if (st) return st;
      // The value goes on in the next message: read again with it (into the
      // same record, whose fields the same bytes set again).
      if (progress.used == 0) continue;
      if (progress.value) return std::nullopt;
      held.clear();
    }
    if (!broken.empty()) return gob::Error{broken};
    return gob::Error{held.empty() && !cut ? gob::kEofText : "unexpected EOF"};
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> stream(data, size);
  const std::string whole = ServeFromSource(stream, 0);
  const std::string pieces = ServeFromSource(stream, 1 + size % 13);
  fuzz::Check(whole == pieces, "reading in pieces differs from reading at once");
  const std::string framed = ServeInWholeMessages(stream);
  fuzz::Check(whole == framed, "reading whole messages differs from reading the stream");
  return 0;
}
