#include "rpc/server.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include <gob/decoder.h>
#include <gob/encoder.h>

#include "errno_text.h"
#include "rpc/headers.h"
#include "rpc/internal/message_reader.h"
#include "rpc/internal/reply.h"
#include "thread_pool.h"

namespace rpc {

class Connection;

namespace internal {

// A thread keeps its reply buffer for the next reply up to this size.
constexpr std::size_t kKeptReplyBuffer = std::size_t{1} << 20;

// A value that goes on in the messages after its own (an interface value
// that brings its type definitions) is read again as each arrives; it may
// run over this many messages, of the stream's largest message size in all.
constexpr std::size_t kMaxHeldMessages = 32;

// A call read, to be run.
struct PendingCall {
  std::shared_ptr<Connection> conn;
  const MethodSpec* method;
  ReplyHeader header;
  gob::AnyRecord args;
};

// A call whose header has been read and whose argument record has not.
struct CallUnderWay {
  ReplyHeader header;
  const MethodSpec* method = nullptr;  // null: the call is answered with `error`
  std::string error;
};

}  // namespace internal

// One accepted connection, shared by whoever reads it and by its calls.
class Connection {
 public:
  Connection(Socket socket, const Server& server)
      : socket_(std::move(socket)), server_(server), reader_(decoder_.limits().max_message_size) {}

  // Has the poller watch the connection; it keeps the connection alive until
  // the end of its stream.
  [[nodiscard]] Status Watch(const std::shared_ptr<Connection>& self);

  // Called on a poller thread when bytes (or the end) have arrived on the
  // connection since it was last read: takes everything there is without
  // waiting for more, passes all calls it completes but the last to threads
  // of their own, and then runs the last call itself. At the end of the
  // stream, stops the watch. Threads told at once wait for one another.
  // `closing`: the event told that the peer has ended its stream, or of an
  // error; the stream's end may then wait behind bytes that a read leaves
  // while the event is not told again, so reading goes on until the end.
  void OnReadable(const std::shared_ptr<Connection>& self, bool closing);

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
  // What taking the messages received did.
  enum class Taken { kMore, kEnd };

  // Takes the whole messages received, and the calls they complete: each
  // call but the last goes to a thread of its own, the last to `ready`.
  // kEnd when the stream cannot go on. Requires read_mu_.
  Taken TakeMessages(const std::shared_ptr<Connection>& self,
                     std::unique_ptr<internal::PendingCall>& ready);

  // Reads one whole message into the call under way; a call it completes
  // goes to `call`, unless it is answered at once. kEnd when the stream
  // cannot go on. Requires read_mu_.
  Taken OnMessage(const std::shared_ptr<Connection>& self, std::span<const std::uint8_t> message,
                  std::unique_ptr<internal::PendingCall>& call);

  // Ends the stream after `error`: a call whose header was read is answered
  // with it. Requires read_mu_.
  void AnswerUnderWay(const std::string& error);

  // Ends reading: the calls still running answer first. The socket closes
  // with the last reference to the connection, held by the last of them.
  void EndReading() { ::shutdown(socket_.fd(), SHUT_RD); }

  Socket socket_;
  const Server& server_;
  // One thread reads at a time: threads told of bytes on the connection
  // take turns under this lock.
  std::mutex read_mu_;
  gob::Decoder decoder_;                             // guarded by read_mu_
  internal::MessageReader reader_;                   // guarded by read_mu_
  std::optional<internal::CallUnderWay> under_way_;  // guarded by read_mu_
  std::vector<std::vector<std::uint8_t>> held_;      // guarded by read_mu_
  std::size_t held_bytes_ = 0;                       // guarded by read_mu_
  std::uint64_t watch_key_ = 0;                      // guarded by read_mu_: 0 once not watched
  std::atomic<bool> closed_{false};
  std::mutex send_mu_;
  gob::Encoder encoder_;  // guarded by send_mu_
};

namespace internal {
namespace {

// Waits for connections with bytes to read, on threads of the pool sharing
// one epoll set; process-wide, so it needs no owner and outlives every server.
// A connection is watched once for its whole stream, edge-triggered: an
// event tells that bytes have arrived since the last one, so the thread told
// reads until the connection has nothing left (a read that comes back short
// or with nothing), and whatever arrives after that read is told again. No
// system call is needed to watch a connection again after each call. Two
// threads told of one connection read it one after the other, under the
// connection's read lock; the later one may find nothing.
//
// Lifetime: an event carries a key of the connection, never its address.
// The poller's table maps the keys of the connections watched to strong
// references, and a thread with an event takes a reference from the table
// before it touches the connection. Keys are never used twice, so an event
// that a thread got before the connection's watch ended (and that it reads
// after) finds no connection and is dropped.
//
// Reading never waits: a thread takes what has arrived and goes back to the
// wait, and a message that arrives in pieces is gathered by the connection's
// reader across events, so a connection that sends part of a call and stops
// holds no thread. A thread about to run a call it has read makes sure
// another one still waits, starting one if none does, since the call may
// take long: threads are started for calls ready to run, never for bytes. A
// thread that waits the pool's idle time without an event ends, unless no
// other one is waiting.
class Poller {
 public:
  // The process-wide poller; never destroyed, since its threads outlive main.
  static Poller& Get() {
    static Poller* poller = new Poller;
    return *poller;
  }

  // Watches `fd` for `conn`, keeping `conn` alive, until Remove with the
  // key it sets in `key`.
  [[nodiscard]] Status Add(int fd, const std::shared_ptr<Connection>& conn, std::uint64_t& key) {
    if (epfd_ < 0) return Error{"rpc: epoll_create1: " + ErrnoText(epoll_errno_)};
    if (threads_.load(std::memory_order_acquire) == 0) {
      if (Status err = StartThread()) return err;
    }
    {
      std::lock_guard<std::mutex> lock(table_mu_);
      key = ++last_key_;
      table_.emplace(key, conn);
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.u64 = key;
    if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      Error err{"rpc: epoll_ctl: " + ErrnoText(errno)};
      Drop(key);
      key = 0;
      return err;
    }
    return std::nullopt;
  }

  // Stops watching `fd`, added with `key`, and lets its connection go.
  void Remove(int fd, std::uint64_t key) {
    ::epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
    Drop(key);
  }

  // Called by a poller thread about to run a call: another thread waits for
  // events meanwhile, one started if none does.
  void EnsureWaiter() {
    if (waiting_.load(std::memory_order_acquire) == 0) (void)StartThread();
  }

 private:
  Poller() : epfd_(::epoll_create1(EPOLL_CLOEXEC)), epoll_errno_(errno) {}

  // The connection watched under `key`; null once its watch has ended.
  std::shared_ptr<Connection> Find(std::uint64_t key) {
    std::lock_guard<std::mutex> lock(table_mu_);
    auto it = table_.find(key);
    return it != table_.end() ? it->second : nullptr;
  }

  // Forgets `key`. The connection is released outside the lock, since its
  // last reference may close it.
  void Drop(std::uint64_t key) {
    std::shared_ptr<Connection> conn;
    std::lock_guard<std::mutex> lock(table_mu_);
    auto it = table_.find(key);
    if (it == table_.end()) return;
    conn = std::move(it->second);
    table_.erase(it);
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
        if (std::shared_ptr<Connection> conn = self.Find(ev.data.u64)) {
          conn->OnReadable(conn, (ev.events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
        }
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
  std::mutex table_mu_;
  std::uint64_t last_key_ = 0;  // guarded by table_mu_
  // Guarded by table_mu_: the connections watched, by key.
  std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> table_;
};

// Runs the call `arg` (a PendingCall) and answers it; a task of the pool,
// after which the thread may take another.
bool RunCall(void* arg) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(arg));
  std::optional<gob::AnyRecord> reply;
  try {
    reply.emplace(*call->method->reply);
  } catch (const std::bad_alloc&) {
    call->conn->ReplyError(std::move(call->header), "rpc: out of memory for the reply");
    return true;
  }
  if (Status err = call->method->call(call->args.get(), reply->get())) {
    call->header.Error = std::move(err->text);
  }
  call->conn->Reply(call->header, reply->type(), reply->get());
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
  // The bytes of a reply are made in a buffer of the replying thread, not of
  // the connection: an idle connection holds none.
  thread_local std::vector<std::uint8_t> out;
  std::lock_guard<std::mutex> lock(send_mu_);
  if (closed_.load(std::memory_order_relaxed)) return;
  out.clear();
  Status err;
  try {
    err = internal::AppendReply(encoder_, header, type, body, out);
  } catch (const std::bad_alloc&) {
    err = Error{"out of memory"};
  }
  if (err) {
    out = {};
    if (server_.logger_) server_.logger_("rpc: cannot encode reply: " + err->text);
    Close();
    return;
  }
  if (socket_.SendAll(out)) Close();  // the peer is gone: dropped silently
  if (out.capacity() > internal::kKeptReplyBuffer) out = {};
}

void Connection::AnswerUnderWay(const std::string& error) {
  if (!under_way_) return;
  internal::CallUnderWay call = std::move(*under_way_);
  under_way_.reset();
  ReplyError(std::move(call.header), call.method != nullptr ? error : std::move(call.error));
}

Connection::Taken Connection::OnMessage(const std::shared_ptr<Connection>& self,
                                        std::span<const std::uint8_t> message,
                                        std::unique_ptr<PendingCall>& call) {
  // The messages of a value that goes on beyond its own, and this one.
  std::vector<std::span<const std::uint8_t>> spans;
  std::span<const std::span<const std::uint8_t>> messages(&message, 1);
  if (!held_.empty()) {
    spans.assign(held_.begin(), held_.end());
    spans.push_back(message);
    messages = spans;
  }
  // Whether the value goes on in messages not received yet: then this one is
  // kept, within bounds, and the value read again with the next.
  auto hold = [&]() -> bool {
    held_bytes_ += message.size();
    if (held_.size() + 1 > internal::kMaxHeldMessages ||
        held_bytes_ > decoder_.limits().max_message_size) {
      return false;
    }
    held_.emplace_back(message.begin(), message.end());
    return true;
  };
  gob::Decoder::Progress progress;
  if (!under_way_) {  // a call header
    CallHeader in;
    Status err = decoder_.ReadMessages(messages, &gob::TypeOf<CallHeader>(), &in, progress);
    if (!err && progress.used == 0) return hold() ? Taken::kMore : Taken::kEnd;
    held_.clear();
    held_bytes_ = 0;
    if (err) return Taken::kEnd;  // garbage: closed without a reply
    if (!progress.value) return Taken::kMore;
    internal::CallUnderWay next;
    next.header = ReplyHeader{std::move(in.ServiceMethod), in.Seq, {}};
    next.method = server_.Find(next.header.ServiceMethod, next.error);
    under_way_ = std::move(next);
    return Taken::kMore;
  }
  // The call's argument record (read through and dropped for a call that
  // cannot be run).
  const MethodSpec* method = under_way_->method;
  std::optional<gob::AnyRecord> args;
  if (method != nullptr) args.emplace(*method->args);
  Status err = decoder_.ReadMessages(messages, method != nullptr ? method->args : nullptr,
                                     args ? args->get() : nullptr, progress);
  if (!err && progress.used == 0) {
    if (hold()) return Taken::kMore;
    AnswerUnderWay("gob: a value goes on over more than " +
                   std::to_string(internal::kMaxHeldMessages) +
                   " messages or bytes beyond the message size limit");
    return Taken::kEnd;
  }
  held_.clear();
  held_bytes_ = 0;
  if (!err && !progress.value) return Taken::kMore;
  if (method == nullptr || err) {
    AnswerUnderWay(err ? err->text : std::string());
    return Taken::kMore;
  }
  internal::CallUnderWay done = std::move(*under_way_);
  under_way_.reset();
  call = std::make_unique<PendingCall>(
      PendingCall{self, method, std::move(done.header), std::move(*args)});
  return Taken::kMore;
}

Connection::Taken Connection::TakeMessages(const std::shared_ptr<Connection>& self,
                                           std::unique_ptr<PendingCall>& ready) {
  for (;;) {
    std::span<const std::uint8_t> message;
    switch (reader_.Next(message)) {
      case internal::MessageReader::Fetched::kNone:
        return Taken::kMore;
      case internal::MessageReader::Fetched::kBroken:
        AnswerUnderWay(reader_.error());
        return Taken::kEnd;
      case internal::MessageReader::Fetched::kMessage:
        break;
    }
    std::unique_ptr<PendingCall> call;
    if (OnMessage(self, message, call) == Taken::kEnd) return Taken::kEnd;
    if (call) {
      // Only the last call read runs on this thread.
      if (ready) internal::RunElsewhere(std::move(ready));
      ready = std::move(call);
    }
  }
}

Status Connection::Watch(const std::shared_ptr<Connection>& self) {
  // Held while the watch starts, so that a thread told of the first bytes
  // reads the connection with its key set.
  std::lock_guard<std::mutex> lock(read_mu_);
  return internal::Poller::Get().Add(socket_.fd(), self, watch_key_);
}

void Connection::OnReadable(const std::shared_ptr<Connection>& self, bool closing) {
  std::unique_ptr<PendingCall> ready;
  std::unique_lock<std::mutex> lock(read_mu_);
  if (watch_key_ == 0) return;  // told before the watch ended
  bool more = true;
  try {
    while (more) {
      switch (reader_.Receive(socket_.fd())) {
        case internal::MessageReader::Received::kNothing:
          break;
        case internal::MessageReader::Received::kEnd:
          AnswerUnderWay(held_.empty() && !reader_.partial() ? gob::kEofText : "unexpected EOF");
          more = false;
          break;
        case internal::MessageReader::Received::kFailed:
          AnswerUnderWay(reader_.error());
          more = false;
          break;
        case internal::MessageReader::Received::kBytes:
          more = TakeMessages(self, ready) == Taken::kMore;
          if (more && (!reader_.drained() || closing)) continue;
          break;
      }
      break;
    }
  } catch (const std::bad_alloc&) {
    // No room for a message or its record: the call is answered, and the
    // connection closed.
    AnswerUnderWay("rpc: out of memory reading the call");
    more = false;
  }
  if (!more) {
    internal::Poller::Get().Remove(socket_.fd(), watch_key_);
    watch_key_ = 0;
    EndReading();
  }
  lock.unlock();
  if (ready) {
    internal::Poller::Get().EnsureWaiter();
    (void)internal::RunCall(ready.release());
  }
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
    try {
      auto conn = std::make_shared<Connection>(std::move(socket), *this);
      (void)conn->Watch(conn);  // on failure, the connection is dropped
    } catch (const std::bad_alloc&) {
      // No room for the connection: it is closed, and serving goes on.
    }
  }
}

}  // namespace rpc
