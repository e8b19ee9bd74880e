// The deployment packages need nothing from the machine: each runs in an
// otherwise empty root, a directory that holds only what its zip holds
// (`bootstrap`), an /etc/hosts and, for a package of another architecture
// than this machine's, the user-mode emulator (qemu-<arch>-static, started
// directly: no binfmt registration needed). The process is started chrooted
// there: no C library, no program interpreter, no name-service module, not
// even /proc or /dev. It serves the sample event through the project's own
// Runtime API server, and through kinesis-invoke in the RPC mode; its dump
// must be the golden file, byte for byte, and its result "null".
//
// The packages: this build's (KD_PACKAGE_ZIP, or that environment variable),
// and the arm64 one when KD_PACKAGE_ZIP_ARM64 names it (scripts/test does).
// Needs root, for chroot.
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "standin/runtime_api_server.h"
#include "testsupport/files.h"
#include "testsupport/golden.h"
#include "testsupport/ports.h"
#include "testsupport/process.h"

namespace packagetest {
namespace {

namespace fs = std::filesystem;
using testsupport::Child;
using testsupport::kBound;
using testsupport::ReadFile;
using testsupport::ReadGolden;
using testsupport::Redirect;
using testsupport::RunBounded;
using testsupport::RunResult;
using testsupport::ScratchFile;
using testsupport::SourcePath;

const char* const kChroot = "/usr/sbin/chroot";
const char* const kUnzip = "/usr/bin/unzip";

// Debian's own hosts file: localhost on both families, IPv4 first.
const char* const kHosts =
    "127.0.0.1\tlocalhost\n"
    "::1\t\tlocalhost ip6-localhost ip6-loopback\n";

// One package to try: its architecture (as Lambda and `uname -m` name it),
// and the environment variable that names its zip.
struct Package {
  const char* arch;      // "x86_64", "arm64"
  const char* machine;   // `uname -m` of a machine that runs it natively
  const char* emulator;  // the user-mode emulator's name
  const char* variable;  // the zip's path
};

// Names the package in test output.
void PrintTo(const Package& package, std::ostream* os) {
  *os << package.arch;
}

const Package kPackages[] = {
    {"x86_64", "x86_64", "qemu-x86_64-static", "KD_PACKAGE_ZIP"},
    {"arm64", "aarch64", "qemu-aarch64-static", "KD_PACKAGE_ZIP_ARM64"},
};

// The zip of `package`: its variable, else (for this build's architecture)
// the package of this build; nothing when there is none to try.
std::optional<std::string> ZipOf(const Package& package) {
  if (const char* path = std::getenv(package.variable); path != nullptr && *path != '\0') {
    return std::string(path);
  }
#ifdef KD_PACKAGE_ZIP
  if (std::string(package.variable) == "KD_PACKAGE_ZIP") return std::string(KD_PACKAGE_ZIP);
#endif
  return std::nullopt;
}

std::string ThisMachine() {
  utsname u{};
  return ::uname(&u) == 0 ? u.machine : "";
}

// A directory made to be a process's whole file system, removed with its
// content on destruction.
class EmptyRoot {
 public:
  EmptyRoot() {
    std::string pattern = (fs::temp_directory_path() / "kd-empty-root-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~EmptyRoot() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  EmptyRoot(const EmptyRoot&) = delete;
  EmptyRoot& operator=(const EmptyRoot&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }

  // Every entry of the root, relative to it, sorted.
  [[nodiscard]] std::vector<std::string> Entries() const {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(path_)) {
      entries.push_back(fs::relative(entry.path(), path_).string());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

 private:
  std::string path_;
};

class EmptyRootTest : public ::testing::TestWithParam<Package> {
 protected:
  void SetUp() override {
    const Package& package = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "chroot needs root (CI runs this test as root)";
    std::optional<std::string> zip = ZipOf(package);
    if (!zip) {
      GTEST_SKIP() << "no " << package.arch << " package to try: set " << package.variable
                   << " to its zip (scripts/test does)";
    }
    ASSERT_TRUE(fs::exists(*zip)) << *zip;
    ASSERT_FALSE(root_.path().empty());
    RunResult unzipped = RunBounded({kUnzip, "-q", *zip, "-d", root_.path()});
    ASSERT_EQ(unzipped.status, 0) << unzipped.out;
    fs::create_directory(root_.path() + "/etc");
    std::ofstream(root_.path() + "/etc/hosts") << kHosts;
    std::vector<std::string> expected = {"bootstrap", "etc", "etc/hosts"};
    command_ = {kChroot, root_.path()};
    if (ThisMachine() != package.machine) {
      const std::string emulator = std::string("/usr/bin/") + package.emulator;
      ASSERT_TRUE(fs::exists(emulator)) << emulator << " runs the " << package.arch
                                        << " package here (scripts/setup installs it)";
      fs::copy_file(emulator, root_.path() + "/" + package.emulator);
      command_.push_back(std::string("/") + package.emulator);
      expected.push_back(package.emulator);
    }
    command_.push_back("/bootstrap");
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(root_.Entries(), expected);
  }

  // Starts the packaged bootstrap in the root with `mode_variable` set (and
  // the other mode's variable unset), its output going to scratch files.
  Child Start(const std::string& mode_variable) {
    testsupport::Spawn spawn;
    spawn.argv = command_;
    spawn.env = {mode_variable, "TZ=UTC"};
    spawn.unset = {"_LAMBDA_SERVER_PORT", "AWS_LAMBDA_RUNTIME_API"};
    spawn.out = {Redirect::kFile, out_.path()};
    spawn.err = {Redirect::kFile, err_.path()};
    return Child::Start(spawn);
  }

  EmptyRoot root_;
  std::vector<std::string> command_;
  ScratchFile out_{"empty-root-stdout"};
  ScratchFile err_{"empty-root-stderr"};
};

TEST_P(EmptyRootTest, ServesTheRuntimeApi) {
  standin::RuntimeApiServer server;
  ASSERT_EQ(server.Start(), "");
  // By name, through the root's /etc/hosts (Lambda gives an address).
  const std::string address = server.Address();
  ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
  Child child = Start("AWS_LAMBDA_RUNTIME_API=localhost" + address.substr(address.find(':')));
  ASSERT_TRUE(child.ok());
  server.Enqueue({"req-empty-root", ReadFile(SourcePath("examples/one-record.json")), 0,
                  "arn:aws:lambda:us-east-1:000000000000:function:kinesis-dump", "", ""});
  // The reply, unless the process ends first.
  std::optional<standin::ApiPost> post;
  const auto until = testsupport::Clock::now() + kBound;
  while (!post && child.Running() && testsupport::Clock::now() < until) {
    post = server.WaitPost(testsupport::milliseconds(50));
  }
  if (!post) post = server.WaitPost(testsupport::milliseconds(0));
  ASSERT_TRUE(post.has_value()) << "no reply; stderr: " << err_.Read();
  EXPECT_EQ(post->kind, standin::ApiPost::Kind::kResponse);
  EXPECT_EQ(post->request_id, "req-empty-root");
  EXPECT_EQ(post->body, "null");
  EXPECT_TRUE(child.Running());
  child.Kill();
  EXPECT_EQ(out_.Read(), ReadGolden("one-record.dump"));
  EXPECT_EQ(err_.Read(), "");
}

TEST_P(EmptyRootTest, ServesRpcOnLocalhost) {
  // A port found free may be taken before the function listens on it: then
  // it ends at once, and another port is tried.
  RunResult invoked;
  Child child;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::uint16_t port = testsupport::FreePort();
    ASSERT_NE(port, 0);
    child = Start("_LAMBDA_SERVER_PORT=" + std::to_string(port));
    ASSERT_TRUE(child.ok());
    invoked = RunBounded({KD_INVOKE_EXE, "--port", std::to_string(port), "--event",
                          SourcePath("examples/one-record.json")});
    if (err_.Read().find("address already in use") == std::string::npos) break;
  }
  EXPECT_EQ(invoked.status, 0) << "stderr: " << err_.Read();
  EXPECT_EQ(invoked.out, "result: null\n");
  EXPECT_TRUE(child.Running());
  child.Kill();
  EXPECT_EQ(out_.Read(), ReadGolden("one-record.dump"));
  EXPECT_EQ(err_.Read(), "");
}

INSTANTIATE_TEST_SUITE_P(Packages, EmptyRootTest, ::testing::ValuesIn(kPackages),
                         [](const ::testing::TestParamInfo<Package>& info) {
                           return std::string(info.param.arch);
                         });

}  // namespace
}  // namespace packagetest
