// kinesis-dump: the function's executable.
//
// Started by the Lambda runtime (with _LAMBDA_SERVER_PORT set) it serves the
// runtime's calls. `kinesis-dump --event FILE` (or `-` for standard input)
// runs the function once on a payload read from a file, the way an
// invocation does, without the runtime.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "function/handler.h"
#include "hosting/hosting.h"

namespace {

int usage() {
  std::fputs(
      "usage: kinesis-dump                 serve the Lambda runtime (_LAMBDA_SERVER_PORT)\n"
      "       kinesis-dump --event FILE    run the function once on a payload file ('-': stdin)\n",
      stderr);
  return 2;
}

bool readAll(const std::string& path, std::vector<std::uint8_t>& out) {
  if (path == "-") {
    out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return !std::cin.bad();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Runs the function once on the payload in `path`.
int runLocal(const std::string& path) {
  std::vector<std::uint8_t> payload;
  if (!readAll(path, payload)) {
    std::fprintf(stderr, "kinesis-dump: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  hosting::InvokeArgs args;
  args.Payload = std::move(payload);
  args.RequestId = "local";
  args.Deadline.Seconds = std::time(nullptr) + 900;
  hosting::InvokeReply reply = hosting::Invoke(hosting::adaptHandler(&function::handler), args);
  if (reply.Error) {
    std::fprintf(stderr, "%s: %s\n", reply.Error->Type.c_str(), reply.Error->Message.c_str());
    if (reply.Error->StackTrace) {
      for (const auto& f : *reply.Error->StackTrace) {
        std::fprintf(stderr, "  %s:%d %s\n", f.Path.c_str(), f.Line, f.Label.c_str());
      }
    }
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--event") == 0) return runLocal(argv[2]);
  if (argc != 1) return usage();
  hosting::startHosting(&function::handler);
}
