#include "rpc/server.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <gob/decoder.h>
#include <gob/encoder.h>

#include "errno_text.h"
#include "rpc/headers.h"
#include "rpc/internal/message_source.h"
#include "rpc/internal/reply.h"
#include "thread_pool.h"

namespace rpc {

class Connection;

namespace internal {

// Replies above this size do not keep their buffer for the next reply.
constexpr std::size_t kKeptReplyBuffer = std::size_t{1} << 20;

// A call read, to be run.
struct PendingCall {
  std::shared_ptr<Connection> conn;
  const MethodSpec* method;
  ReplyHeader header;
  gob::AnyRecord args;
};

}  // namespace internal

// One accepted connection, shared by whoever reads it and by its calls.
class Connection {
 public:
  Connection(Socket socket, const Server& server)
      : socket_(std::move(socket)),
        server_(server),
        socket_source_(socket_),
        source_(socket_source_),
        decoder_(source_) {}

  // Has the poller watch the connection; it keeps the connection alive until
  // the end of its stream.
  [[nodiscard]] Status Watch(const std::shared_ptr<Connection>& self);

  // Called on a poller thread when the connection has bytes (or its end) to
  // read: reads the calls that have arrived, passes all but the last to
  // threads of their own, has the connection watched again and then runs
  // the last call itself. At the end of the stream, stops the watch.
  void OnReadable();

  // Writes one reply whole, under the send lock. A reply for a connection
  // that is closed, or that fails to be written, is dropped.
  void Reply(const ReplyHeader& header, const gob::TypeDesc& type, const void* body);

  // Writes a reply carrying the call-level error `error`.
  void ReplyError(ReplyHeader header, std::string error) {
    header.Error = std::move(error);
    static const internal::EmptyRecord kEmpty;
    Reply(header, gob::TypeOf<internal::EmptyRecord>(), &kEmpty);
  }

  // Closes both directions; later replies are dropped.
  void Close() {
    closed_.store(true, std::memory_order_relaxed);
    socket_.Shutdown();
  }

 private:
  // Reads the next call into `call`; false at the end of the stream or when
  // it is broken. A call that cannot be run is answered at once and leaves
  // `call` empty. Requires read_mu_.
  bool ReadCall(const std::shared_ptr<Connection>& self,
                std::unique_ptr<internal::PendingCall>& call);

  // Ends reading: the calls still running answer first. The socket closes
  // with the last reference to the connection, held by the last of them.
  void EndReading() { ::shutdown(socket_.fd(), SHUT_RD); }

  Socket socket_;
  const Server& server_;
  // One thread reads at a time: the poller hands the connection to one
  // thread until it is watched again. The lock makes that order visible to
  // tools that cannot see it through the kernel.
  std::mutex read_mu_;
  SocketSource socket_source_;           // guarded by read_mu_
  internal::MessageSource source_;       // guarded by read_mu_
  gob::Decoder decoder_;                 // guarded by read_mu_
  std::shared_ptr<Connection> watched_;  // guarded by read_mu_: the poller's reference
  std::atomic<bool> closed_{false};
  std::mutex send_mu_;
  gob::Encoder encoder_;           // guarded by send_mu_
  std::vector<std::uint8_t> out_;  // guarded by send_mu_
};

namespace internal {
namespace {

// Waits for connections with bytes to read, on threads of the pool sharing
// one epoll set; process-wide, so it needs no owner and outlives every server.
// Each connection is armed for one event at a time (EPOLLONESHOT) and armed
// again by the thread that got the event once it has read what was there,
// so a connection has one reader at a time. The sockets stay blocking: the
// event only says where to start reading, and a call arriving in pieces is
// read to its end on that thread. A thread leaving the wait with an event
// makes sure another one still waits, starting one if none does, since its
// reading may block and the call it then runs may take long. A thread that
// waits the pool's idle time without an event ends, unless no other one is
// waiting.
class Poller {
 public:
  // The process-wide poller; never destroyed, since its threads outlive main.
  static Poller& Get() {
    static Poller* poller = new Poller;
    return *poller;
  }

  // Watches `fd` for `conn` until Remove.
  [[nodiscard]] Status Add(int fd, Connection* conn) {
    if (epfd_ < 0) return Error{"rpc: epoll_create1: " + ErrnoText(epoll_errno_)};
    if (threads_.load(std::memory_order_acquire) == 0) {
      if (Status err = StartThread()) return err;
    }
    return Control(EPOLL_CTL_ADD, fd, conn);
  }

  // Watches `fd` again after its reader is done with it.
  [[nodiscard]] Status Rearm(int fd, Connection* conn) { return Control(EPOLL_CTL_MOD, fd, conn); }

  // Stops watching `fd`.
  void Remove(int fd) { ::epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr); }

 private:
  Poller() : epfd_(::epoll_create1(EPOLL_CLOEXEC)), epoll_errno_(errno) {}

  Status Control(int op, int fd, Connection* conn) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.ptr = conn;
    if (::epoll_ctl(epfd_, op, fd, &ev) != 0) return Error{"rpc: epoll_ctl: " + ErrnoText(errno)};
    return std::nullopt;
  }

  Status StartThread() {
    threads_.fetch_add(1, std::memory_order_acq_rel);
    Status err = ThreadPool::Get().Run(&Loop, this);
    if (err) threads_.fetch_sub(1, std::memory_order_acq_rel);
    return err;
  }

  // How long a thread waits without an event before it ends: the pool's
  // idle time, for which this wait stands in.
  static constexpr int kIdleMillis =
      std::chrono::duration_cast<std::chrono::milliseconds>(ThreadPool::kIdleTime).count();

  // A task of the pool: waits for events and reads them until the thread
  // has been idle long enough to end.
  static bool Loop(void* arg) {
    Poller& self = *static_cast<Poller*>(arg);
    for (;;) {
      self.waiting_.fetch_add(1, std::memory_order_acq_rel);
      epoll_event ev;
      int n = ::epoll_wait(self.epfd_, &ev, 1, kIdleMillis);
      const int others = self.waiting_.fetch_sub(1, std::memory_order_acq_rel) - 1;
      if (n == 1) {
        // Reading may block, and the call may take long: someone else waits.
        if (others == 0) (void)self.StartThread();
        static_cast<Connection*>(ev.data.ptr)->OnReadable();
      } else if (n == 0 && others > 0) {
        self.threads_.fetch_sub(1, std::memory_order_acq_rel);
        return false;
      }
    }
  }

  const int epfd_;
  const int epoll_errno_;
  std::atomic<int> threads_{0};  // poller threads alive
  std::atomic<int> waiting_{0};  // of them, those waiting for an event
};

// Runs the call `arg` (a PendingCall) and answers it; a task of the pool,
// after which the thread may take another.
bool RunCall(void* arg) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(arg));
  gob::AnyRecord reply(*call->method->reply);
  if (Status err = call->method->call(call->args.get(), reply.get())) {
    call->header.Error = std::move(err->text);
  }
  call->conn->Reply(call->header, reply.type(), reply.get());
  return true;
}

// Runs `call` on a thread of its own; if there is none, answers it with the
// reason.
void RunElsewhere(std::unique_ptr<PendingCall> call) {
  if (Status err = ThreadPool::Get().Run(&RunCall, call.get())) {
    call->conn->ReplyError(std::move(call->header), std::move(err->text));
    return;
  }
  call.release();  // now owned by the call's thread
}

}  // namespace
}  // namespace internal

using internal::PendingCall;

void Connection::Reply(const ReplyHeader& header, const gob::TypeDesc& type, const void* body) {
  std::lock_guard<std::mutex> lock(send_mu_);
  if (closed_.load(std::memory_order_relaxed)) return;
  out_.clear();
  if (Status err = internal::AppendReply(encoder_, header, type, body, out_)) {
    if (server_.logger_) server_.logger_("rpc: cannot encode reply: " + err->text);
    Close();
    return;
  }
  if (socket_.SendAll(out_)) Close();  // the peer is gone: dropped silently
  if (out_.capacity() > internal::kKeptReplyBuffer) out_ = {};
}

bool Connection::ReadCall(const std::shared_ptr<Connection>& self,
                          std::unique_ptr<PendingCall>& call) {
  CallHeader in;
  if (decoder_.Decode(in)) return false;  // end of stream or garbage: no reply
  ReplyHeader header{std::move(in.ServiceMethod), in.Seq, {}};
  std::string error;
  const MethodSpec* method = server_.Find(header.ServiceMethod, error);
  if (method == nullptr) {
    (void)decoder_.Skip();  // a broken stream shows at the next header
    ReplyError(std::move(header), std::move(error));
    return true;
  }
  gob::AnyRecord args(*method->args);
  if (Status err = decoder_.DecodeValue(*method->args, args.get())) {
    ReplyError(std::move(header), std::move(err->text));
    return true;
  }
  call =
      std::make_unique<PendingCall>(PendingCall{self, method, std::move(header), std::move(args)});
  return true;
}

Status Connection::Watch(const std::shared_ptr<Connection>& self) {
  {
    std::lock_guard<std::mutex> lock(read_mu_);
    watched_ = self;
  }
  if (Status err = internal::Poller::Get().Add(socket_.fd(), this)) {
    std::lock_guard<std::mutex> lock(read_mu_);
    watched_.reset();
    return err;
  }
  return std::nullopt;
}

void Connection::OnReadable() {
  std::shared_ptr<Connection> self;  // keeps the connection past the end of the watch
  std::unique_lock<std::mutex> lock(read_mu_);
  self = watched_;
  for (;;) {
    std::unique_ptr<PendingCall> call;
    if (!ReadCall(self, call)) break;
    // Bytes already received are not reported again: read on, and let
    // another thread run this call.
    if (source_.buffered() != 0) {
      if (call) internal::RunElsewhere(std::move(call));
      continue;
    }
    lock.unlock();
    if (Status err = internal::Poller::Get().Rearm(socket_.fd(), this)) {
      lock.lock();
      if (call) internal::RunElsewhere(std::move(call));
      break;
    }
    if (call) (void)internal::RunCall(call.release());
    return;
  }
  internal::Poller::Get().Remove(socket_.fd());
  watched_.reset();
  EndReading();
}

const MethodSpec* Server::Find(std::string_view service_method, std::string& error) const {
  std::size_t dot = service_method.rfind('.');
  if (dot == std::string_view::npos) {
    error = "rpc: service/method request ill-formed: " + std::string(service_method);
    return nullptr;
  }
  auto service = services_.find(service_method.substr(0, dot));
  if (service == services_.end()) {
    error = "rpc: can't find service " + std::string(service_method);
    return nullptr;
  }
  auto method = service->second.find(service_method.substr(dot + 1));
  if (method == service->second.end()) {
    error = "rpc: can't find method " + std::string(service_method);
    return nullptr;
  }
  return &method->second;
}

Status Server::Register(std::string_view service, std::string_view method, MethodSpec entry) {
  const std::string name = std::string(service) + "." + std::string(method);
  if (service.empty() || method.empty() || service.find('.') != std::string_view::npos ||
      method.find('.') != std::string_view::npos) {
    return Error{"rpc: invalid method name " + name};
  }
  if (entry.args == nullptr || entry.reply == nullptr || !entry.call) {
    return Error{"rpc: incomplete method " + name};
  }
  auto& methods = services_[std::string(service)];
  if (!methods.emplace(std::string(method), std::move(entry)).second) {
    return Error{"rpc: method already registered: " + name};
  }
  return std::nullopt;
}

Error Server::Serve(Listener& listener) {
  for (;;) {
    Socket socket;
    if (Status err = listener.Accept(socket)) return *err;
    auto conn = std::make_shared<Connection>(std::move(socket), *this);
    (void)conn->Watch(conn);  // on failure, the connection is dropped
  }
}

}  // namespace rpc
