// The Runtime API server: POSIX sockets for listening (so that Stop can wake
// a blocked accept), Boost.Beast for HTTP on each connection.
#include "standin/runtime_api_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace standin {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view kNextPath = "/2018-06-01/runtime/invocation/next";
constexpr std::string_view kInitErrorPath = "/2018-06-01/runtime/init/error";
constexpr std::string_view kInvocationPrefix = "/2018-06-01/runtime/invocation/";
// A request body above 64 MiB (64 << 20 bytes) makes the read fail, which ends that connection.
constexpr std::uint64_t kMaxBody = 64u << 20;

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Undoes percent-encoding; malformed escapes are kept as they are.
std::string unescape(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Decodes only a '%' followed by two hex digits: "a%2Fb" gives "a/b", while "%zz" and a
    // trailing "%4" are copied unchanged.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// State shared by the caller's threads, the acceptor and every connection thread, all guarded by
// mu; changed is notified on each new queued invocation, post, next request and stop, so every
// waiter rechecks its own predicate.
struct RuntimeApiServer::Shared {
  mutable std::mutex mu;
  std::condition_variable changed;
  bool stopping = false;
  int listen_fd = -1;
  std::uint16_t port = 0;
  // An invocation to hand out; with `answer`, a broken one.
  struct Queued {
    ApiInvocation invocation;
    std::optional<std::string> answer;
    bool reset = false;
  };
  std::deque<Queued> queue;
  // As a set, two handed-out invocations with the same id count once and accept one reply; a
  // second reply for an id finds nothing to erase.
  std::set<std::string> handed_out;  // request ids awaiting their reply
  std::deque<ApiPost> posts;
  int next_requests = 0;
  int max_in_flight = 0;
  std::optional<std::chrono::steady_clock::time_point> first_next;
  // Kept so that Stop can shut each one down and wake a read blocked on it.
  std::set<int> connections;  // open connection sockets
  std::vector<std::thread> threads;
};

RuntimeApiServer::RuntimeApiServer() : shared_(std::make_unique<Shared>()) {}

RuntimeApiServer::~RuntimeApiServer() {
  Stop();
}

std::string RuntimeApiServer::Start() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  // The zeroed port asks the kernel for a free one, which getsockname then reads back into sa.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    std::string err = std::string("listen: ") + std::strerror(errno);
    ::close(fd);
    return err;
  }
  {
    std::lock_guard lock(shared_->mu);
    shared_->listen_fd = fd;
    shared_->port = ntohs(sa.sin_port);
  }
  // Each accepted socket is recorded and its thread started under mu, after checking stopping
  // there too, so Stop sees either no connection at all or one it can shut down and join.
  acceptor_ = std::thread([this, fd] {
    for (;;) {
      int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      // Interrupted or aborted accepts are retried; any other failure, such as the one Stop causes
      // by shutting the listener down, ends the loop.
      if (conn < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
      std::lock_guard lock(shared_->mu);
      if (conn < 0 || shared_->stopping) {
        if (conn >= 0) ::close(conn);
        return;
      }
      shared_->connections.insert(conn);
      shared_->threads.emplace_back([this, conn] { serveConnection(conn); });
    }
  });
  return {};
}

std::string RuntimeApiServer::Address() const {
  std::lock_guard lock(shared_->mu);
  return "127.0.0.1:" + std::to_string(shared_->port);
}

void RuntimeApiServer::Enqueue(ApiInvocation invocation) {
  std::lock_guard lock(shared_->mu);
  shared_->queue.push_back({std::move(invocation), std::nullopt, false});
  shared_->changed.notify_all();
}

void RuntimeApiServer::EnqueueBroken(std::string request_id, std::string answer, bool reset) {
  std::lock_guard lock(shared_->mu);
  ApiInvocation invocation;
  invocation.request_id = std::move(request_id);
  shared_->queue.push_back({std::move(invocation), std::move(answer), reset});
  shared_->changed.notify_all();
}

std::optional<ApiPost> RuntimeApiServer::WaitPost(std::chrono::milliseconds bound) {
  std::unique_lock lock(shared_->mu);
  if (!shared_->changed.wait_for(lock, bound, [&] { return !shared_->posts.empty(); })) {
    return std::nullopt;
  }
  ApiPost post = std::move(shared_->posts.front());
  shared_->posts.pop_front();
  return post;
}

bool RuntimeApiServer::WaitNextRequests(int count, std::chrono::milliseconds bound) {
  std::unique_lock lock(shared_->mu);
  return shared_->changed.wait_for(lock, bound, [&] { return shared_->next_requests >= count; });
}

std::optional<std::chrono::steady_clock::time_point> RuntimeApiServer::FirstNextAt() const {
  std::lock_guard lock(shared_->mu);
  return shared_->first_next;
}

int RuntimeApiServer::MaxInFlight() const {
  std::lock_guard lock(shared_->mu);
  return shared_->max_in_flight;
}

// Order matters: shutting down the listener wakes accept, shutting down connections wakes blocked
// reads, and the notify wakes GETs waiting for an invocation. The acceptor is joined before the
// thread list is taken, so no thread is added after the swap.
void RuntimeApiServer::Stop() {
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->stopping) return;
    shared_->stopping = true;
    if (shared_->listen_fd >= 0) ::shutdown(shared_->listen_fd, SHUT_RDWR);
    for (int fd : shared_->connections)
      ::shutdown(fd, SHUT_RDWR);
    shared_->changed.notify_all();
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(shared_->mu);
    threads.swap(shared_->threads);
    // Closed only after the acceptor has exited, so accept never runs on a descriptor number that
    // may have been reused.
    if (shared_->listen_fd >= 0) ::close(shared_->listen_fd);
    shared_->listen_fd = -1;
  }
  for (std::thread& t : threads)
    t.join();
}

// Serves one connection's keep-alive loop. The response defaults to 202 with an OK body and each
// route overrides it; the loop ends on a read or write error, on stop, after a broken answer, or
// when the client does not keep the connection alive.
void RuntimeApiServer::serveConnection(int fd) {
  {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  net::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  // If assigning fails, ec is set and the loop never runs.
  socket.assign(tcp::v4(), fd, ec);
  boost::beast::flat_buffer buffer;
  Shared& sh = *shared_;
  while (!ec) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxBody);
    http::read(socket, buffer, parser, ec);
    if (ec) break;
    http::request<http::string_body> req = parser.release();
    http::response<http::string_body> res{http::status::accepted, req.version()};
    res.keep_alive(req.keep_alive());
    res.set(http::field::content_type, "application/json");
    res.body() = "{\"status\":\"OK\"}";
    std::string target(req.target());

    // The request is counted and its time noted before waiting, so WaitNextRequests sees a poller
    // that is still blocked here.
    if (req.method() == http::verb::get && target == kNextPath) {
      std::unique_lock lock(sh.mu);
      ++sh.next_requests;
      if (!sh.first_next) sh.first_next = std::chrono::steady_clock::now();
      sh.changed.notify_all();
      // Stop is checked first, so invocations still queued are not handed out once stopping is
      // set.
      sh.changed.wait(lock, [&] { return sh.stopping || !sh.queue.empty(); });
      if (sh.stopping) break;
      Shared::Queued queued = std::move(sh.queue.front());
      sh.queue.pop_front();
      ApiInvocation& inv = queued.invocation;
      sh.handed_out.insert(inv.request_id);
      // With A and B handed out and neither answered, the set holds 2 and the maximum becomes at
      // least 2.
      sh.max_in_flight = std::max(sh.max_in_flight, static_cast<int>(sh.handed_out.size()));
      lock.unlock();
      // A broken answer is written raw in place of res, and the connection then ends in the way
      // chosen.
      if (queued.answer) {
        net::write(socket, net::buffer(*queued.answer), ec);
        if (queued.reset) {
          // A zero linger time makes close send a reset; the answer is
          // given a moment to arrive first.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          linger off{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
        } else {
          socket.shutdown(tcp::socket::shutdown_send, ec);
        }
        break;
      }
      res.result(http::status::ok);
      res.set("Lambda-Runtime-Aws-Request-Id", inv.request_id);
      // 900'000 ms is the 15 minutes used when no deadline was queued.
      std::int64_t deadline = inv.deadline_ms != 0 ? inv.deadline_ms : nowMillis() + 900'000;
      res.set("Lambda-Runtime-Deadline-Ms", std::to_string(deadline));
      if (!inv.function_arn.empty()) {
        res.set("Lambda-Runtime-Invoked-Function-Arn", inv.function_arn);
      }
      if (!inv.trace_id.empty()) res.set("Lambda-Runtime-Trace-Id", inv.trace_id);
      if (!inv.client_context.empty()) {
        res.set("Lambda-Runtime-Client-Context", inv.client_context);
      }
      res.body() = std::move(inv.payload);
    } else if (req.method() == http::verb::post) {
      ApiPost post;
      post.body = std::move(req.body());
      if (auto it = req.find("Lambda-Runtime-Function-Error-Type"); it != req.end()) {
        post.error_type = std::string(it->value());
      }
      bool known = true;
      std::string_view t = target;
      if (t == kInitErrorPath) {
        post.kind = ApiPost::Kind::kInitError;
      } else if (t.starts_with(kInvocationPrefix) &&
                 (t.ends_with("/response") || t.ends_with("/error"))) {
        t.remove_prefix(kInvocationPrefix.size());
        bool is_error = t.ends_with("/error");
        // For ".../invocation/abc/response", removing the prefix and the 9 characters of
        // "/response" (or the 6 of "/error") leaves "abc", which is then percent-decoded.
        t.remove_suffix(is_error ? 6 : 9);
        post.kind = is_error ? ApiPost::Kind::kError : ApiPost::Kind::kResponse;
        post.request_id = unescape(t);
      } else {
        known = false;
      }
      std::lock_guard lock(sh.mu);
      if (!known) {
        res.result(http::status::not_found);
        res.body() = "{\"errorMessage\":\"no such route\",\"errorType\":\"NotFound\"}";
      } else if (post.kind != ApiPost::Kind::kInitError &&
                 sh.handed_out.erase(post.request_id) == 0) {
        res.result(http::status::bad_request);
        res.body() = "{\"errorMessage\":\"invalid request id\",\"errorType\":\"InvalidRequestID\"}";
      } else {
        sh.posts.push_back(std::move(post));
        sh.changed.notify_all();
      }
    } else {
      res.result(http::status::not_found);
      res.body() = "{\"errorMessage\":\"no such route\",\"errorType\":\"NotFound\"}";
    }
    res.prepare_payload();
    http::write(socket, res, ec);
    // Keeps serving only while the client asked to keep the connection alive.
    if (!res.keep_alive()) break;
  }
  // The socket is removed under mu before it is closed, so Stop never shuts down a descriptor
  // number that was closed and reused.
  std::lock_guard lock(sh.mu);
  sh.connections.erase(fd);
  socket.close(ec);
}

}  // namespace standin
