// Loopback ports for servers started by tests, benchmarks and tools.
#ifndef TESTSUPPORT_PORTS_H_
#define TESTSUPPORT_PORTS_H_

#include <cstdint>

namespace testsupport {

// A port of 127.0.0.1 that was free a moment ago (another process may take
// it before the caller's server listens on it); 0 when none was found.
[[nodiscard]] std::uint16_t FreePort();

}  // namespace testsupport

#endif  // TESTSUPPORT_PORTS_H_
