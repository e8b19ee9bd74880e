// Running the function's executables to their end, for the tests of their
// modes.
#ifndef TESTS_FUNCTION_EXE_H_
#define TESTS_FUNCTION_EXE_H_

#include <string>
#include <vector>

#include "testsupport/files.h"
#include "testsupport/process.h"

namespace functiontest {

inline const std::string kFunction = KD_FUNCTION_EXE;
inline const std::string kInvoke = KD_INVOKE_EXE;

// What a run wrote and how it ended (-1: it could not start).
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs `argv` to its end with `env` added to the environment (and TZ=UTC).
inline Outcome RunToEnd(const std::vector<std::string>& argv, std::vector<std::string> env) {
  env.push_back("TZ=UTC");
  testsupport::ScratchFile err("stderr");
  testsupport::Child child = testsupport::Child::Start(
      argv, env, {testsupport::Redirect::kPipe, {}}, {testsupport::Redirect::kFile, err.path()});
  Outcome r;
  if (!child.ok()) return r;
  r.out = child.ReadStdout();
  r.status = child.Wait();
  r.err = testsupport::ReadFile(err.path());
  return r;
}

}  // namespace functiontest

#endif  // TESTS_FUNCTION_EXE_H_
