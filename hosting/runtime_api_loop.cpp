// The Lambda Runtime API loops, each over one keep-alive HTTP/1.1
// connection made with Boost.Beast.
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/vector_body.hpp>
#include <boost/beast/http/write.hpp>

#include "fault/fault.h"
#include "hosting/internal/runtime_api.h"
#include "json/write.h"
#include "rpc/lookup.h"
#include "textbase/output_lock.h"

namespace hosting::internal {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view kNextPath = "/2018-06-01/runtime/invocation/next";
constexpr std::string_view kInitErrorPath = "/2018-06-01/runtime/init/error";
constexpr std::string_view kInvocationPath = "/2018-06-01/runtime/invocation/";

// Set when the loops are to take no further invocation.
std::atomic<bool> g_stop{false};

// What the loops of the process share beside g_stop: whether they may start
// taking invocations, and the invocations taken and not yet answered, which
// a loop that gives up waits for before it ends the process. Never
// destroyed: loops may run while the process ends.
struct LoopsState {
  std::mutex mu;
  std::condition_variable changed;
  bool open = false;  // every loop exists: they may take invocations
  int unanswered = 0;
};

LoopsState& Loops() {
  static LoopsState* state = new LoopsState;
  return *state;
}

// Waits until every loop exists (OpenLoops).
void AwaitOpenLoops() {
  LoopsState& l = Loops();
  std::unique_lock<std::mutex> lock(l.mu);
  l.changed.wait(lock, [&] { return l.open; });
}

void OpenLoops() {
  LoopsState& l = Loops();
  std::lock_guard<std::mutex> lock(l.mu);
  l.open = true;
  l.changed.notify_all();
}

// Counts an invocation taken from GET .../next as not yet answered.
void Taken() {
  LoopsState& l = Loops();
  std::lock_guard<std::mutex> lock(l.mu);
  ++l.unanswered;
}

// Counts an invocation taken as answered.
void Answered() {
  LoopsState& l = Loops();
  std::lock_guard<std::mutex> lock(l.mu);
  --l.unanswered;
  l.changed.notify_all();
}

// Ends the process after a loop has given up on the Runtime API: the loops
// take no further invocation, those taken by the other loops are run and
// answered (`answering`: the calling loop had taken one, which now cannot
// be answered), then `message` is logged, a block of standard output being
// written is finished, and the process exits with status 1. Several loops
// giving up at once: the first to find nothing unanswered ends the process.
[[noreturn]] void GiveUp(const std::string& message, bool answering) {
  StopRuntimeApiLoops();
  LoopsState& l = Loops();
  std::unique_lock<std::mutex> lock(l.mu);
  if (answering) {
    --l.unanswered;
    l.changed.notify_all();
  }
  l.changed.wait(lock, [&] { return l.unanswered <= 0; });
  // Held to the end: a loop that took an invocation after all is held
  // before it starts on it.
  LogLine(LogLevel::kFatal, message);
  textbase::StdoutBlockMutex().lock();
  std::_Exit(1);
}

// `text` as a JSON string, for quoting values from outside in log lines.
std::string quoted(std::string_view text) {
  std::string out;
  json::AppendString(out, text);
  return out;
}

// What GET .../next gave: an invocation, or the request id of one whose
// event could not be read and why.
struct NextResult {
  NextInvocation invocation;
  std::string unreadable;  // empty when the event was read
};

// The Runtime API's HTTP side: one connection, made on first use and made
// again after a failure.
class ApiConnection {
 public:
  ApiConnection(RuntimeApiAddress address, const RetryPolicy& retry)
      : address_(std::move(address)), retry_(retry), socket_(io_) {}

  // GET .../invocation/next, retried until the Runtime API hands out an
  // invocation with a request id. Waits as long as the Runtime API takes.
  // An invocation whose event cannot be read is handed on as such; a
  // response that is broken before its request id is logged and retried.
  NextResult Next() {
    http::request<http::empty_body> req{http::verb::get, kNextPath, 11};
    req.set(http::field::host, address_.host);
    const std::string call = "GET " + std::string(kNextPath);
    for (int attempt = 1;; ++attempt) {
      std::string failure;
      Broken broken;
      if (auto res = exchange(req, failure, &broken)) {
        if (res->result() == http::status::ok) {
          NextResult next;
          next.invocation.request_id = header(*res, "Lambda-Runtime-Aws-Request-Id");
          if (!next.invocation.request_id.empty()) {
            next.invocation.deadline_ms = header(*res, "Lambda-Runtime-Deadline-Ms");
            next.invocation.function_arn = header(*res, "Lambda-Runtime-Invoked-Function-Arn");
            next.invocation.trace_id = header(*res, "Lambda-Runtime-Trace-Id");
            next.invocation.client_context = header(*res, "Lambda-Runtime-Client-Context");
            next.invocation.payload = std::move(res->body());
            return next;
          }
          failure = "no Lambda-Runtime-Aws-Request-Id in the response";
          LogLine("runtime api: " + call + ": " + failure);
        } else {
          failure = "status " + std::to_string(res->result_int());
        }
      } else if (!broken.request_id.empty()) {
        NextResult next;
        next.invocation.request_id = std::move(broken.request_id);
        next.unreadable = std::move(broken.why);
        return next;
      } else if (broken.started) {
        LogLine("runtime api: " + call + ": the response cannot be read: " + broken.why);
      }
      giveUpOrPause(attempt, call, failure);
    }
  }

  // POSTs `body` to `path`, with the error type header when it is not empty.
  // A 4xx refusal is logged (with `request_id`, when there is one) and
  // accepted as the end of this reply. With a `request_id` the post answers
  // that invocation, taken by this loop.
  void Post(const std::string& path, std::string body, const std::string& error_type,
            std::string_view request_id = {}) {
    http::request<http::string_body> req{http::verb::post, path, 11};
    req.set(http::field::host, address_.host);
    req.set(http::field::content_type, "application/json");
    if (!error_type.empty()) req.set("Lambda-Runtime-Function-Error-Type", error_type);
    req.body() = std::move(body);
    req.prepare_payload();
    for (int attempt = 1;; ++attempt) {
      std::string failure;
      if (auto res = exchange(req, failure)) {
        unsigned status = res->result_int();
        if (status >= 200 && status < 300) return;
        if (status >= 400 && status < 500) {
          LogLine(LogLevel::kError,
                  "runtime api: POST " + path + ": refused with status " + std::to_string(status) +
                      ": " +
                      QuotedRefusal(std::string_view(
                          reinterpret_cast<const char*>(res->body().data()), res->body().size())),
                  request_id);
          return;
        }
        failure = "status " + std::to_string(status);
      }
      giveUpOrPause(attempt, "POST " + path, failure, /*answering=*/!request_id.empty());
    }
  }

 private:
  using Response = http::response<http::vector_body<std::uint8_t>>;

  // What is known of a response that could not be read whole.
  struct Broken {
    bool started = false;    // some of it arrived
    std::string request_id;  // its request id, when its header came whole with status 200
    std::string why;         // why it could not be read
  };

  static std::string header(const Response& res, std::string_view name) {
    auto it = res.find(boost::beast::string_view(name.data(), name.size()));
    if (it == res.end()) return {};
    return std::string(it->value());
  }

  // After a failed attempt: ends the process when it was the last one
  // (GiveUp; `answering`: the call was the answer to an invocation taken),
  // otherwise pauses before the next.
  void giveUpOrPause(int attempt, const std::string& call, const std::string& failure,
                     bool answering = false) {
    close();
    if (attempt >= retry_.tries) {
      GiveUp("runtime api: " + call + ": " + failure + " (gave up after " +
                 std::to_string(attempt) + " tries)",
             answering);
    }
    auto pause = retry_.first_pause;
    for (int i = 1; i < attempt && pause < retry_.longest_pause; ++i)
      pause *= 2;
    if (pause > retry_.longest_pause) pause = retry_.longest_pause;
    std::this_thread::sleep_for(pause);
  }

  void close() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    buffer_.clear();
  }

  // Connects to the first of the host's addresses that accepts. The host is
  // resolved as the RPC layer resolves names (rpc::LookupHost: no C library
  // name service, which a static executable cannot use).
  bool connect(std::string& failure) {
    boost::system::error_code ec;
    std::vector<rpc::IpAddress> addresses;
    if (rpc::Status err = rpc::LookupHost(address_.host, addresses)) {
      failure = err->text;
      return false;
    }
    std::uint16_t port = 0;  // decimal, as ParseRuntimeApiAddress checked
    std::from_chars(address_.port.data(), address_.port.data() + address_.port.size(), port);
    std::vector<tcp::endpoint> endpoints;
    for (const rpc::IpAddress& ip : addresses) {
      tcp::endpoint endpoint;
      sockaddr_storage sa{};
      const socklen_t length = ip.ToSockaddr(port, sa);
      std::memcpy(endpoint.data(), &sa, length);
      endpoint.resize(length);
      endpoints.push_back(endpoint);
    }
    net::connect(socket_, endpoints, ec);
    if (ec) {
      failure = "connect " + address_.host + ":" + address_.port + ": " + ec.message();
      close();
      return false;
    }
    socket_.set_option(tcp::no_delay(true), ec);
    return true;
  }

  // One request and its response. On a connection that was already open, a
  // failure before any of the response arrived is taken for a connection
  // the peer had closed while idle: it is made again and the request sent
  // once more, without counting as a try. A response that arrived in part
  // is described in `broken`, when given.
  template <class Request>
  std::optional<Response> exchange(Request& req, std::string& failure, Broken* broken = nullptr) {
    for (int round = 0; round < 2; ++round) {
      bool reused = socket_.is_open();
      if (!reused && !connect(failure)) return std::nullopt;
      boost::system::error_code ec;
      http::write(socket_, req, ec);
      bool response_started = false;
      http::response_parser<http::vector_body<std::uint8_t>> parser;
      parser.body_limit(kMaxEventBytes);
      parser.header_limit(kMaxHeaderBytes);
      if (!ec) {
        http::read_header(socket_, buffer_, parser, ec);
        response_started = parser.got_some();
        if (!ec) http::read(socket_, buffer_, parser, ec);
        if (!ec) {
          Response res = parser.release();
          if (!res.keep_alive()) close();
          return res;
        }
      }
      failure = std::string(req.method_string()) + " failed: " + ec.message();
      if (broken != nullptr && response_started) {
        // The header is parsed only once it has come whole, so a request id
        // read is the one of this response.
        broken->started = true;
        broken->why = ec == http::error::body_limit
                          ? "it is larger than " + std::to_string(kMaxEventBytes) + " bytes"
                          : ec.message();
        if (parser.get().result() == http::status::ok) {
          broken->request_id = header(parser.get(), "Lambda-Runtime-Aws-Request-Id");
        }
      }
      close();
      if (!reused || response_started) return std::nullopt;
    }
    return std::nullopt;
  }

  RuntimeApiAddress address_;
  RetryPolicy retry_;
  net::io_context io_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// Sets _X_AMZN_TRACE_ID for one invocation and puts back what was there.
class TraceIdVariable {
 public:
  explicit TraceIdVariable(const std::string& trace_id) {
    if (const char* old = std::getenv(kTraceIdVariable)) previous_ = old;
    if (trace_id.empty()) {
      ::unsetenv(kTraceIdVariable);
    } else {
      ::setenv(kTraceIdVariable, trace_id.c_str(), 1);
    }
  }
  TraceIdVariable(const TraceIdVariable&) = delete;
  TraceIdVariable& operator=(const TraceIdVariable&) = delete;
  ~TraceIdVariable() {
    if (previous_) {
      ::setenv(kTraceIdVariable, previous_->c_str(), 1);
    } else {
      ::unsetenv(kTraceIdVariable);
    }
  }

 private:
  std::optional<std::string> previous_;
};

// Runs the invocation `next` taken by a loop and posts its answer.
void answer(ApiConnection& api, const RawHandler& handler, bool export_trace_id, NextResult next,
            const std::string& invocation_path) {
  const std::string request_id = next.invocation.request_id;
  const std::string path = invocation_path + EscapePathSegment(request_id);
  if (!next.unreadable.empty()) {
    LogLine(LogLevel::kError,
            "runtime api: the event of invocation " + quoted(request_id) +
                " cannot be read: " + next.unreadable,
            request_id);
    ReplyError err;
    err.Message = "the event of this invocation cannot be read: " + next.unreadable;
    err.Type = std::string(kEventReadErrorType);
    api.Post(path + "/error", ErrorDocument(err), ErrorTypeHeader(err), request_id);
    return;
  }
  const Invocation invocation = InvocationFrom(std::move(next.invocation));
  InvokeReply reply;
  if (export_trace_id) {
    TraceIdVariable trace(invocation.trace_id);
    reply = Invoke(handler, invocation);
  } else {
    reply = Invoke(handler, invocation);
  }
  if (reply.Error) {
    api.Post(path + "/error", ErrorDocument(*reply.Error), ErrorTypeHeader(*reply.Error),
             request_id);
  } else {
    api.Post(path + "/response", std::string(reply.Payload.begin(), reply.Payload.end()), {},
             request_id);
  }
}

// One loop: invocations one after another until the loops are stopped.
// `export_trace_id`: set _X_AMZN_TRACE_ID while each invocation runs.
void runLoop(ApiConnection& api, const RawHandler& handler, bool export_trace_id) {
  const std::string invocation_path(kInvocationPath);
  AwaitOpenLoops();
  while (!g_stop.load(std::memory_order_relaxed)) {
    NextResult next = api.Next();
    Taken();
    answer(api, handler, export_trace_id, std::move(next), invocation_path);
    Answered();
  }
}

}  // namespace

void StopRuntimeApiLoops() noexcept {
  g_stop.store(true, std::memory_order_relaxed);
}

void ServeRuntimeApi(std::string_view api, const std::function<RawHandler()>& adapt,
                     const RetryPolicy& retry) {
  std::optional<RuntimeApiAddress> address = ParseRuntimeApiAddress(api);
  if (!address) {
    LogFatal(std::string(kRuntimeApiVariable) + ": want host:port, got " + quoted(api));
  }
  const char* concurrency = std::getenv(kMaxConcurrencyVariable);
  const std::optional<int> loops = ParseMaxConcurrency(concurrency);
  if (!loops) {
    LogFatal(std::string(kMaxConcurrencyVariable) + " must be a whole number from 1 to " +
             std::to_string(kMaxLoops) + ", not " + quoted(concurrency));
  }
  ApiConnection api_connection(*address, retry);

  RawHandler handler;
  try {
    handler = adapt();
  } catch (...) {
    ReplyError fault = faultReply(std::current_exception());
    api_connection.Post(std::string(kInitErrorPath), ErrorDocument(fault), ErrorTypeHeader(fault));
    LogFatalReport("init: " + fault.Type + ": " + fault.Message, fault);
  }

  if (*loops == 1) {
    OpenLoops();
    runLoop(api_connection, handler, /*export_trace_id=*/true);
  } else {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(*loops - 1));
    try {
      for (int i = 1; i < *loops; ++i) {
        threads.emplace_back([&address, &retry, &handler] {
          fault::PrepareThreadForCrashReports();
          ApiConnection connection(*address, retry);
          runLoop(connection, handler, /*export_trace_id=*/false);
        });
      }
    } catch (const std::system_error& e) {
      // The loops started wait for the rest and have taken nothing.
      LogFatal(std::string("runtime api: cannot start ") + std::to_string(*loops) +
               " loops: " + e.what());
    }
    OpenLoops();
    runLoop(api_connection, handler, /*export_trace_id=*/false);
    for (std::thread& t : threads)
      t.join();
  }
  // Every loop has ended: they were stopped.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace hosting::internal
