// The throw hook with libstdc++ linked statically (-static-libstdc++), where
// the linker, not the dynamic loader, routes throws through the hook.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <string_view>

#include "fault/fault.h"
#include "probes.h"

namespace fault {
namespace {

using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::string_view kProbesPath = "fault/probes.cpp";

// The base address of the module (executable or shared library) that holds
// `function`.
const void* ModuleOf(void (*function)()) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(function), &info) == 0) return nullptr;
  return info.dli_fbase;
}

void OwnFunction() {}

template <typename Thrower>
FaultReport ReportOf(Thrower thrower) {
  try {
    thrower();
  } catch (...) {
    return Report(std::current_exception());
  }
  ADD_FAILURE() << "nothing thrown";
  return {};
}

TEST(StaticCxxRuntime, ThisBinaryHasTheCxxRuntimeLinkedIn) {
  // (A sanitizer's runtime may still load the shared library beside it.)
  EXPECT_EQ(ModuleOf(&std::terminate), ModuleOf(&OwnFunction));
}

TEST(StaticCxxRuntime, ThrowFromOwnCodeStartsAtTheThrowingFunction) {
  FaultReport report = ReportOf([] { fault_probe::CallThrowRuntimeError(); });
  EXPECT_EQ(report.message, "called");
  EXPECT_EQ(report.type, "runtime_error");
  ASSERT_THAT(report.frames, Not(IsEmpty()));
  EXPECT_EQ(report.frames[0],
            (Frame{std::string(kProbesPath), fault_probe::kRuntimeErrorLine, "ThrowRuntimeError"}));
}

TEST(StaticCxxRuntime, ThrowInsideTheCxxRuntimeStartsThere) {
  FaultReport report = ReportOf([] { fault_probe::CallVectorAt(); });
  EXPECT_EQ(report.type, "out_of_range");
  ASSERT_THAT(report.frames, Not(IsEmpty()));
  EXPECT_EQ(report.frames[0].label, "__throw_out_of_range_fmt");
  bool caller_seen = false;
  for (const Frame& frame : report.frames) {
    if (frame.label == "CallVectorAt" && frame.path == kProbesPath) caller_seen = true;
  }
  EXPECT_TRUE(caller_seen);
}

TEST(StaticCxxRuntime, DeepRecursionKeepsOnlyTheInnermostAddresses) {
  FaultReport report = ReportOf([] { fault_probe::RecurseThenThrow(40); });
  ASSERT_EQ(report.frames.size(), static_cast<std::size_t>(maxFaultFrames));
  for (const Frame& frame : report.frames)
    EXPECT_EQ(frame.label, "RecurseThenThrow");
}

}  // namespace
}  // namespace fault
