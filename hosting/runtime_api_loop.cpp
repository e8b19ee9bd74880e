// The Lambda Runtime API loop, over one keep-alive HTTP/1.1 connection made
// with Boost.Beast.
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <utility>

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

#include "hosting/internal/runtime_api.h"
#include "rpc/lookup.h"

namespace hosting::internal {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view kNextPath = "/2018-06-01/runtime/invocation/next";
constexpr std::string_view kInitErrorPath = "/2018-06-01/runtime/init/error";
constexpr std::string_view kInvocationPath = "/2018-06-01/runtime/invocation/";

// The Runtime API's HTTP side: one connection, made on first use and made
// again after a failure.
class ApiConnection {
 public:
  ApiConnection(RuntimeApiAddress address, const RetryPolicy& retry)
      : address_(std::move(address)), retry_(retry), socket_(io_) {}

  // GET .../invocation/next, retried until the Runtime API hands out an
  // invocation with a request id. Waits as long as the Runtime API takes.
  NextInvocation Next() {
    http::request<http::empty_body> req{http::verb::get, kNextPath, 11};
    req.set(http::field::host, address_.host);
    for (int attempt = 1;; ++attempt) {
      std::string failure;
      if (auto res = exchange(req, failure)) {
        if (res->result() == http::status::ok) {
          NextInvocation next;
          next.request_id = header(*res, "Lambda-Runtime-Aws-Request-Id");
          if (!next.request_id.empty()) {
            next.deadline_ms = header(*res, "Lambda-Runtime-Deadline-Ms");
            next.function_arn = header(*res, "Lambda-Runtime-Invoked-Function-Arn");
            next.trace_id = header(*res, "Lambda-Runtime-Trace-Id");
            next.client_context = header(*res, "Lambda-Runtime-Client-Context");
            next.payload = std::move(res->body());
            return next;
          }
          failure = "no Lambda-Runtime-Aws-Request-Id in the response";
        } else {
          failure = "status " + std::to_string(res->result_int());
        }
      }
      giveUpOrPause(attempt, "GET " + std::string(kNextPath), failure);
    }
  }

  // POSTs `body` to `path`, with the error type header when it is not empty.
  // A 4xx refusal is logged and accepted as the end of this reply.
  void Post(const std::string& path, std::string body, const std::string& error_type) {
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
          LogLine("runtime api: POST " + path + ": refused with status " + std::to_string(status) +
                  ": " +
                  clip(std::string_view(reinterpret_cast<const char*>(res->body().data()),
                                        res->body().size())));
          return;
        }
        failure = "status " + std::to_string(status);
      }
      giveUpOrPause(attempt, "POST " + path, failure);
    }
  }

 private:
  using Response = http::response<http::vector_body<std::uint8_t>>;

  static std::string header(const Response& res, std::string_view name) {
    auto it = res.find(boost::beast::string_view(name.data(), name.size()));
    if (it == res.end()) return {};
    return std::string(it->value());
  }

  static std::string clip(std::string_view text) {
    constexpr std::size_t kMax = 200;
    std::string out;
    for (char c : text.substr(0, kMax))
      out += (c == '\n' || c == '\r') ? ' ' : c;
    if (text.size() > kMax) out += "...";
    return out;
  }

  // After a failed attempt: ends the process when it was the last one,
  // otherwise pauses before the next.
  void giveUpOrPause(int attempt, const std::string& call, const std::string& failure) {
    close();
    if (attempt >= retry_.tries) {
      LogFatal("runtime api: " + call + ": " + failure + " (gave up after " +
               std::to_string(attempt) + " tries)");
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
  // once more, without counting as a try.
  template <class Request>
  std::optional<Response> exchange(Request& req, std::string& failure) {
    for (int round = 0; round < 2; ++round) {
      bool reused = socket_.is_open();
      if (!reused && !connect(failure)) return std::nullopt;
      boost::system::error_code ec;
      http::write(socket_, req, ec);
      bool response_started = false;
      if (!ec) {
        http::response_parser<http::vector_body<std::uint8_t>> parser;
        parser.body_limit(kMaxEventBytes);
        parser.header_limit(kMaxHeaderBytes);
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

}  // namespace

void ServeRuntimeApi(std::string_view api, const std::function<RawHandler()>& adapt,
                     const RetryPolicy& retry) {
  std::optional<RuntimeApiAddress> address = ParseRuntimeApiAddress(api);
  if (!address) {
    LogFatal(std::string(kRuntimeApiVariable) + ": want host:port, got \"" + std::string(api) +
             "\"");
  }
  ApiConnection api_connection(std::move(*address), retry);

  RawHandler handler;
  try {
    handler = adapt();
  } catch (...) {
    ReplyError fault = faultReply(std::current_exception());
    api_connection.Post(std::string(kInitErrorPath), ErrorDocument(fault), ErrorTypeHeader(fault));
    LogFatal("init: " + fault.Type + ": " + fault.Message);
  }

  const std::string invocation_path(kInvocationPath);
  for (;;) {
    InvokeArgs args = InvokeArgsFrom(api_connection.Next());
    InvokeReply reply;
    {
      TraceIdVariable trace(args.XAmznTraceId);
      reply = Invoke(handler, args);
    }
    std::string path = invocation_path + EscapePathSegment(args.RequestId);
    if (reply.Error) {
      api_connection.Post(path + "/error", ErrorDocument(*reply.Error),
                          ErrorTypeHeader(*reply.Error));
    } else {
      api_connection.Post(path + "/response",
                          std::string(reply.Payload.begin(), reply.Payload.end()), {});
    }
  }
}

}  // namespace hosting::internal
