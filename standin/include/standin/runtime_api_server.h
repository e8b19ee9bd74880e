// A small Lambda Runtime API server: the service's side of the HTTP
// contract that a function in the Runtime API mode pulls its invocations
// from. It hands out the invocations queued with Enqueue, in order, and
// records what the function posts back: the runtime's stand-in for the local
// invoker, tests and benchmarks; it listens on the loopback host only.
//
//   GET  /2018-06-01/runtime/invocation/next          waits for a queued
//        invocation (or Stop), then answers 200 with its payload and the
//        Lambda-Runtime-* headers
//   POST /2018-06-01/runtime/invocation/{id}/response  202, recorded
//   POST /2018-06-01/runtime/invocation/{id}/error     202, recorded
//   POST /2018-06-01/runtime/init/error                202, recorded
// A reply for a request id that was not handed out, or that was already
// answered, gets 400; any other request 404. For tests of broken
// invocations an invocation may instead be answered with bytes of the test's
// own, after which the connection is closed or reset.
#ifndef STANDIN_RUNTIME_API_SERVER_H_
#define STANDIN_RUNTIME_API_SERVER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace standin {

// One invocation to hand out.
struct ApiInvocation {
  std::string request_id;
  std::string payload;
  std::int64_t deadline_ms = 0;  // milliseconds since the epoch; 0: 15 minutes from now
  std::string function_arn;
  std::string trace_id;        // the header is left out when empty
  std::string client_context;  // the header is left out when empty
};

// What the function posted.
struct ApiPost {
  enum class Kind { kResponse, kError, kInitError };
  Kind kind = Kind::kResponse;
  std::string request_id;  // empty for an init error
  std::string body;
  std::string error_type;  // Lambda-Runtime-Function-Error-Type; empty when absent
};

// The server. Threads: one accepts, one per connection; every member may be
// called from any thread.
class RuntimeApiServer {
 public:
  RuntimeApiServer();
  ~RuntimeApiServer();  // stops the server
  RuntimeApiServer(const RuntimeApiServer&) = delete;
  RuntimeApiServer& operator=(const RuntimeApiServer&) = delete;

  // Listens on 127.0.0.1 on a free port and starts serving. The error's text,
  // or empty on success.
  [[nodiscard]] std::string Start();

  // "127.0.0.1:<port>", the value for AWS_LAMBDA_RUNTIME_API (after Start).
  [[nodiscard]] std::string Address() const;

  // Queues an invocation for the next GET .../next.
  void Enqueue(ApiInvocation invocation);

  // Queues a broken invocation: the next GET .../next is answered with
  // `answer` as it is (a response of the test's own making), and the
  // connection is then closed, or reset when `reset` is set. The invocation
  // counts as handed out under `request_id`: a reply for it is accepted.
  void EnqueueBroken(std::string request_id, std::string answer, bool reset);

  // Waits up to `bound` for the next post not yet taken, in arrival order.
  [[nodiscard]] std::optional<ApiPost> WaitPost(std::chrono::milliseconds bound);

  // Waits up to `bound` until at least `count` GET .../next requests have
  // arrived; false on timeout.
  [[nodiscard]] bool WaitNextRequests(int count, std::chrono::milliseconds bound);

  // When the first GET .../next arrived.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> FirstNextAt() const;

  // The most invocations that were handed out and not yet answered at one
  // time.
  [[nodiscard]] int MaxInFlight() const;

  // Stops serving: the listener and every connection are shut down (a
  // waiting GET .../next fails), later connections are refused, and the
  // server's threads are joined. Safe to call more than once.
  void Stop();

 private:
  struct Shared;
  void acceptLoop();
  void serveConnection(int fd);

  std::unique_ptr<Shared> shared_;
  std::thread acceptor_;
};

}  // namespace standin

#endif  // STANDIN_RUNTIME_API_SERVER_H_
