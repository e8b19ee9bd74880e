// The data decoders on arbitrary bytes, as they come and inside a gzip and a
// zlib stream: never a fault; inflating never passes its limit; what is
// shown as text is valid UTF-8 and the text itself; a JSON tree dumps.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "blurt/blurt.h"
#include "fuzz_util.h"
#include "kinesis/decode.h"

namespace {

constexpr std::size_t kLimit = 64 * 1024;

// `data` compressed as gzip (window bits 31) or zlib (15).
std::vector<std::uint8_t> Compress(std::span<const std::uint8_t> data, int bits) {
  z_stream z{};
  std::vector<std::uint8_t> out;
  if (deflateInit2(&z, 6, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return out;
  out.resize(deflateBound(&z, static_cast<uLong>(data.size())) + 32);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  fuzz::Check(rc == Z_STREAM_END, "deflate did not finish");
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

void DecodeOnce(std::span<const std::uint8_t> data) {
  kinesis::DecodeLimits limits;
  limits.MaxInflatedBytes = kLimit;
  kinesis::DecodedData d;
  std::size_t inflated = 0;
  if (!kinesis::Decode(data, limits, d, &inflated)) return;
  fuzz::Check(inflated <= kLimit, "inflated past the limit");
  if (d.Value.type() == reflect::TypeOf<std::string>()) {
    const auto& text = *static_cast<const std::string*>(d.Value.ref().word);
    fuzz::Check(fuzz::ValidUtf8(text), "text that is not UTF-8");
  }
  fuzz::Check(!blurt::Sdump(d).empty(), "empty dump");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  DecodeOnce(bytes);
  DecodeOnce(Compress(bytes, 31));
  DecodeOnce(Compress(bytes, 15));
  // A stream cut short: the compressed form without its last bytes.
  std::vector<std::uint8_t> cut = Compress(bytes, 31);
  cut.resize(cut.size() / 2);
  DecodeOnce(cut);
  return 0;
}
