// Hosting benchmarks: the function's executable next to a plain Go net/rpc
// server with the same records, driven by the same client
// (standin::FunctionClient).
//
//   hosting_bench [--seconds S] [--rounds N] [--starts N] [--payload FILE]
//                 [--function PATH] [--null-function PATH] [--go-server PATH]
//
// The servers: kinesis-dump itself; the same hosting layer with a handler
// that reads the payload but does not dump it (bench/hosting_null_function);
// and the Go baseline (bench/go). Prints, for each server, the time from
// process start to the first answered ping (median of --starts runs) and the invocations per second
// of the payload over one connection and over eight (one call in flight per connection; median of
// --rounds runs of --seconds each), and over eight the server's own processor time per
// invocation (user + system, all its threads, from /proc): the client runs on the same
// processors, so the rates share them with it, while the processor time is the server's alone.
// The function's standard output goes to /dev/null.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hosting/records.h"
#include "standin/function_client.h"
#include "testsupport/files.h"
#include "testsupport/ports.h"
#include "testsupport/process.h"
#include "testsupport/wait.h"

namespace {

using std::chrono::duration;
using testsupport::Clock;
using testsupport::milliseconds;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "hosting_bench: %s\n", what.c_str());
  std::exit(2);
}

// A server process serving on a free loopback port; killed on destruction.
class Server {
 public:
  explicit Server(const std::string& exe) : port_(testsupport::FreePort()) {
    using testsupport::Redirect;
    child_ =
        testsupport::Child::Start({exe}, {"_LAMBDA_SERVER_PORT=" + std::to_string(port_), "TZ=UTC"},
                                  {Redirect::kNull, {}}, {});
    if (!child_.ok()) Die("cannot start " + exe + ": " + std::strerror(child_.error()));
  }

  [[nodiscard]] std::uint16_t port() const { return port_; }

  // The server's processor time so far (user + system, all threads), in seconds.
  [[nodiscard]] double CpuSeconds() const {
    return testsupport::FiguresOf(child_.pid()).cpu_seconds;
  }

  // Waits for the first answered ping; the time since the start.
  duration<double, std::milli> FirstPing() const {
    Clock::time_point answered;
    const bool ok = testsupport::RetryWithin(milliseconds(20000), milliseconds(0), [&] {
      standin::FunctionClient client;
      if (client.Connect(port_)) return false;
      if (gob::Status err = client.Ping()) Die("ping: " + err->text);
      answered = Clock::now();
      return true;
    });
    if (!ok) Die("the server did not start");
    return answered - child_.started_at();
  }

 private:
  std::uint16_t port_;
  testsupport::Child child_;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// What a run of invocations measured.
struct Measured {
  double rate = 0;    // invocations per second
  double cpu_us = 0;  // the server's processor time per invocation, in microseconds
};

// Invocations over `conns` connections for `seconds`.
Measured Rate(const std::string& exe, int conns, double seconds,
              const std::vector<std::uint8_t>& payload) {
  Server server(exe);
  (void)server.FirstPing();
  hosting::InvokeArgs base;
  base.Payload = payload;
  base.RequestId = "bench";
  base.Deadline.Seconds = static_cast<std::int64_t>(std::time(nullptr)) + 900;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> total{0};
  std::barrier start(conns + 1);
  std::vector<std::thread> threads;
  for (int c = 0; c < conns; ++c) {
    threads.emplace_back([&] {
      standin::FunctionClient client;
      if (gob::Status err = client.Connect(server.port())) Die("connect: " + err->text);
      auto once = [&] {
        hosting::InvokeReply reply;
        if (gob::Status err = client.Invoke(base, reply)) Die("invoke: " + err->text);
        if (reply.Error || std::string_view(reinterpret_cast<const char*>(reply.Payload.data()),
                                            reply.Payload.size()) != "null") {
          Die("unexpected reply");
        }
      };
      for (int i = 0; i < 50; ++i)
        once();  // warm up
      start.arrive_and_wait();
      std::uint64_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        once();
        ++n;
      }
      total += n;
    });
  }
  start.arrive_and_wait();
  const auto t0 = Clock::now();
  const double cpu0 = server.CpuSeconds();
  std::this_thread::sleep_for(duration<double>(seconds));
  stop = true;
  for (std::thread& t : threads)
    t.join();
  const double cpu = server.CpuSeconds() - cpu0;
  const double elapsed = duration<double>(Clock::now() - t0).count();
  const auto calls = static_cast<double>(total.load());
  return {calls / elapsed, calls > 0 ? cpu * 1e6 / calls : 0};
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  double seconds = 2;
  int rounds = 3;
  int starts = 20;
  std::string payload_path = KD_BENCH_PAYLOAD;
  std::string function = KD_FUNCTION_EXE;
  std::string go_server = KD_GO_NULL_SERVER;
  std::string null_function = KD_NULL_FUNCTION_EXE;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view arg = argv[i];
    const char* value = argv[i + 1];
    if (arg == "--seconds") {
      seconds = std::atof(value);
    } else if (arg == "--rounds") {
      rounds = std::atoi(value);
    } else if (arg == "--starts") {
      starts = std::atoi(value);
    } else if (arg == "--payload") {
      payload_path = value;
    } else if (arg == "--function") {
      function = value;
    } else if (arg == "--null-function") {
      null_function = value;
    } else if (arg == "--go-server") {
      go_server = value;
    } else {
      Die("unknown option " + std::string(arg));
    }
  }
  std::string payload_text;
  if (!testsupport::ReadWhole(payload_path, payload_text)) Die("cannot read " + payload_path);
  const std::vector<std::uint8_t> payload(payload_text.begin(), payload_text.end());

  struct Row {
    const char* name;
    std::string exe;
    std::vector<double> start_ms, rate1, rate8, cpu8;
  };
  Row rows[] = {{"kinesis-dump", function, {}, {}, {}, {}},
                {"hosting, no dump", null_function, {}, {}, {}, {}},
                {"Go net/rpc (null)", go_server, {}, {}, {}, {}}};

  // Interleaved, so that both see the same machine.
  for (int i = 0; i < starts; ++i) {
    for (Row& r : rows) {
      Server s(r.exe);
      r.start_ms.push_back(s.FirstPing().count());
    }
  }
  for (int i = 0; i < rounds; ++i) {
    for (Row& r : rows)
      r.rate1.push_back(Rate(r.exe, 1, seconds, payload).rate);
    for (Row& r : rows) {
      const Measured m = Rate(r.exe, 8, seconds, payload);
      r.rate8.push_back(m.rate);
      r.cpu8.push_back(m.cpu_us);
    }
  }

  std::printf("payload: %s (%zu bytes); %d starts; %d rounds of %.1f s\n", payload_path.c_str(),
              payload.size(), starts, rounds, seconds);
  std::printf("%-20s %18s %18s %18s %22s\n", "server", "start->ping (ms)", "invokes/s 1 conn",
              "invokes/s 8 conns", "server CPU/call 8 (us)");
  for (const Row& r : rows) {
    std::printf("%-20s %18.2f %18.0f %18.0f %22.1f\n", r.name, Median(r.start_ms), Median(r.rate1),
                Median(r.rate8), Median(r.cpu8));
  }
  return 0;
}
