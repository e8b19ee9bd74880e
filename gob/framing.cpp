/*
 * Formats the failure of a framed message whose byte count is above the accepted limit.
 */
#include "gob/framing.h"

namespace gob {

std::string MessageTooLargeText(std::uint64_t count, std::uint64_t limit) {
  return "gob: message of " + std::to_string(count) + " bytes exceeds the limit of " +
         std::to_string(limit);
}

}  // namespace gob
