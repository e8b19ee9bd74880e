// Small checks the fuzz targets share.
#ifndef FUZZ_FUZZ_UTIL_H_
#define FUZZ_FUZZ_UTIL_H_

#include <cstddef>
#include <string_view>

namespace fuzz {

// Reports `what` on standard error and aborts (a finding) when `ok` is false.
void Check(bool ok, std::string_view what);

// Whether `s` is well-formed UTF-8: shortest forms only, no surrogates,
// nothing above U+10FFFF.
bool ValidUtf8(std::string_view s);

// Whether the capacity of a byte sequence read from JSON can be explained by
// the reader's rules: 3 * (length / 4) for base64 text, or a capacity the
// array growth max(4, cap + cap/2) reaches from one of those or from 0.
bool ExplainableCapacity(std::size_t capacity);

}  // namespace fuzz

#endif  // FUZZ_FUZZ_UTIL_H_
