// A whole client stream read the way the RPC server reads a connection: a
// call header, then the argument record of the method it names (skipped for
// unknown methods), until the first header that cannot be read. The stream
// is read twice, once in one piece and once in small pieces, and both
// readings must tell the same story.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <gob/decoder.h>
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

// Serves the stream in `data` as the server would, in reads of at most
// `chunk` bytes (0: all at once); returns what was read, in order.
std::string Serve(std::span<const std::uint8_t> data, std::size_t chunk) {
  gob::MemorySource source(data, chunk);
  gob::Decoder decoder(source);
  std::string log;
  for (;;) {
    rpc::CallHeader call;
    gob::Status st = decoder.Decode(call);
    Append(log, st);
    if (st) break;
    Append(log, call.ServiceMethod);
    Append(log, static_cast<std::int64_t>(call.Seq));
    if (call.ServiceMethod == "Function.Ping") {
      hosting::PingArgs args;
      Append(log, decoder.Decode(args));
    } else if (call.ServiceMethod == "Function.Invoke") {
      hosting::InvokeArgs args;
      st = decoder.Decode(args);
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
      Append(log, decoder.Skip());
    }
  }
  return log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> stream(data, size);
  const std::string whole = Serve(stream, 0);
  const std::string pieces = Serve(stream, 1 + size % 13);
  fuzz::Check(whole == pieces, "reading in pieces differs from reading at once");
  return 0;
}
