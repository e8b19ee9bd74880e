#include "rpc/server.h"

#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <gob/decoder.h>
#include <gob/encoder.h>
#include <hosting/records.h>

#include "rpc/errno_text.h"
#include "rpc/reply.h"

namespace rpc {

namespace internal {

gob::Status AppendReply(gob::Encoder& encoder, const hosting::ReplyHeader& header,
                        const gob::TypeDesc& type, const void* body,
                        std::vector<std::uint8_t>& out) {
  if (auto err = encoder.Encode(header, out)) return err;
  if (!header.Error.empty()) return encoder.Encode(EmptyRecord{}, out);
  return encoder.EncodeValue(type, body, out);
}

namespace {

// Starts `fn(arg)` on a detached thread of its own.
Status StartDetached(void* (*fn)(void*), void* arg) {
  pthread_attr_t attr;
  if (int rc = ::pthread_attr_init(&attr); rc != 0) {
    return Error{"rpc: cannot start a thread: " + ErrnoText(rc)};
  }
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = ::pthread_create(&thread, &attr, fn, arg);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return Error{"rpc: cannot start a thread: " + ErrnoText(rc)};
  return std::nullopt;
}

// Runs calls on threads of their own without starting a thread per call: a
// thread whose call has finished waits a while for the next call before it
// ends. Every call still has a thread to itself, and calls never wait for
// one another: a call for which no thread is idle gets a new thread. (A
// newly started thread is scheduled behind the running ones, which on a
// busy machine costs far more than the call itself; a waiting thread that
// is woken is not.)
class CallThreads {
 public:
  // The process-wide set; never destroyed, since its threads outlive main.
  static CallThreads& Get() {
    static CallThreads* threads = new CallThreads;
    return *threads;
  }

  // Runs `fn(arg)` on an idle thread, or on a new one.
  [[nodiscard]] Status Run(void* (*fn)(void*), void* arg) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (idle_ > tasks_.size()) {
        tasks_.push_back(Task{fn, arg});
        cv_.notify_one();
        return std::nullopt;
      }
    }
    auto first = std::make_unique<Start>(Start{this, Task{fn, arg}});
    if (Status err = StartDetached(&Worker, first.get())) return err;
    first.release();  // now owned by the new thread
    return std::nullopt;
  }

 private:
  struct Task {
    void* (*fn)(void*);
    void* arg;
  };
  struct Start {
    CallThreads* threads;
    Task task;
  };

  // How long a thread without a call waits for one before it ends.
  static constexpr std::chrono::seconds kIdleTime{10};

  static void* Worker(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    CallThreads& self = *start->threads;
    Task task = start->task;
    start.reset();
    for (;;) {
      task.fn(task.arg);
      std::unique_lock<std::mutex> lock(self.mu_);
      ++self.idle_;
      bool have = self.cv_.wait_for(lock, kIdleTime, [&] { return !self.tasks_.empty(); });
      --self.idle_;
      if (!have) return nullptr;
      task = self.tasks_.front();
      self.tasks_.pop_front();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;  // guarded by mu_; never more than idle_
  std::size_t idle_ = 0;    // guarded by mu_: threads waiting for a call
};

// Replies above this size do not keep their buffer for the next reply.
constexpr std::size_t kKeptReplyBuffer = std::size_t{1} << 20;

}  // namespace
}  // namespace internal

// One accepted connection, shared by its reading thread and its calls.
class Connection {
 public:
  Connection(Socket socket, const Server& server)
      : socket_(std::move(socket)), server_(server), source_(socket_), decoder_(source_) {}

  // Reads calls until the connection is closed; one thread at a time reads.
  // With `hand_off`, a thread that has read a call passes the reading on to
  // another thread and runs that call itself, then returns: the next call
  // is still read at once, and the call starts without waiting for another
  // thread to wake. Without, the calling thread keeps reading to the end and
  // every call runs on another thread.
  void ReadCalls(const std::shared_ptr<Connection>& self, bool hand_off);

  // Writes one reply whole, under the send lock. A reply for a connection
  // that is closed, or that fails to be written, is dropped.
  void Reply(const hosting::ReplyHeader& header, const gob::TypeDesc& type, const void* body);

  // Writes a reply carrying the call-level error `error`.
  void ReplyError(hosting::ReplyHeader header, std::string error) {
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
  Socket socket_;
  const Server& server_;
  SocketSource source_;   // used by the reading thread only
  gob::Decoder decoder_;  // used by the reading thread only
  std::atomic<bool> closed_{false};
  std::mutex send_mu_;
  gob::Encoder encoder_;           // guarded by send_mu_
  std::vector<std::uint8_t> out_;  // guarded by send_mu_
};

namespace {

// A call handed to its own thread.
struct PendingCall {
  std::shared_ptr<Connection> conn;
  const MethodSpec* method;
  hosting::ReplyHeader header;
  gob::AnyRecord args;
};

void* RunCall(void* arg) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(arg));
  gob::AnyRecord reply(*call->method->reply);
  if (Status err = call->method->call(call->args.get(), reply.get())) {
    call->header.Error = std::move(err->text);
  }
  call->conn->Reply(call->header, reply.type(), reply.get());
  return nullptr;
}

struct PendingConnection {
  std::shared_ptr<Connection> conn;
};

void* RunConnection(void* arg) {
  std::unique_ptr<PendingConnection> pending(static_cast<PendingConnection*>(arg));
  pending->conn->ReadCalls(pending->conn, /*hand_off=*/true);
  return nullptr;
}

}  // namespace

void Connection::Reply(const hosting::ReplyHeader& header, const gob::TypeDesc& type,
                       const void* body) {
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

void Connection::ReadCalls(const std::shared_ptr<Connection>& self, bool hand_off) {
  gob::Decoder& decoder = decoder_;
  for (;;) {
    hosting::CallHeader call;
    if (decoder.Decode(call)) break;  // end of stream or garbage: no reply
    hosting::ReplyHeader header{std::move(call.ServiceMethod), call.Seq, {}};
    std::string error;
    const MethodSpec* method = server_.Find(header.ServiceMethod, error);
    if (method == nullptr) {
      (void)decoder.Skip();  // a broken stream shows at the next header
      ReplyError(std::move(header), std::move(error));
      continue;
    }
    gob::AnyRecord args(*method->args);
    if (Status err = decoder.DecodeValue(*method->args, args.get())) {
      ReplyError(std::move(header), std::move(err->text));
      continue;
    }
    auto pending = std::make_unique<PendingCall>(
        PendingCall{self, method, std::move(header), std::move(args)});
    if (hand_off) {
      auto reader = std::make_unique<PendingConnection>(PendingConnection{self});
      if (!internal::CallThreads::Get().Run(&RunConnection, reader.get())) {
        reader.release();  // now owned by the next reading thread
        RunCall(pending.release());
        return;
      }
      // No thread to read on: keep reading here, the call on its own thread.
    }
    if (Status err = internal::CallThreads::Get().Run(&RunCall, pending.get())) {
      ReplyError(std::move(pending->header), std::move(err->text));
      continue;
    }
    pending.release();  // now owned by the call's thread
  }
  // No more calls; the calls still running answer first. The socket closes
  // with the last reference to the connection, held by the last of them.
  ::shutdown(socket_.fd(), SHUT_RD);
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
    auto pending = std::make_unique<PendingConnection>(
        PendingConnection{std::make_shared<Connection>(std::move(socket), *this)});
    if (internal::CallThreads::Get().Run(&RunConnection, pending.get())) continue;  // dropped
    pending.release();  // now owned by the connection's thread
  }
}

void Server::ServeConn(Socket socket) {
  auto conn = std::make_shared<Connection>(std::move(socket), *this);
  conn->ReadCalls(conn, /*hand_off=*/false);
}

}  // namespace rpc
