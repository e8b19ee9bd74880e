// Texts of system error numbers.
#ifndef RPC_ERRNO_TEXT_H_
#define RPC_ERRNO_TEXT_H_

#include <string>

namespace rpc::internal {

// The system's text for `err`, starting in lower case ("connection reset by
// peer"), safe to call from any thread.
[[nodiscard]] std::string ErrnoText(int err);

}  // namespace rpc::internal

#endif  // RPC_ERRNO_TEXT_H_
