// A server for Go's net/rpc protocol with its default gob codec.
//
// Every call arrives as a call header record and an argument record, and is
// answered by a reply header record and the reply record (or an empty record
// when the header carries a call-level error).
//
// Serve hands its connections to a pool of threads waiting on one epoll set.
// A thread told that a connection has bytes takes what has arrived, without
// ever waiting for more: a call that arrives in pieces is gathered by the
// connection over several events, so a connection that has sent part of a
// call (or nothing) holds no thread, only the bytes it sent. Of the calls
// completed, the thread passes all but the last to threads of their own
// and runs the last call itself, so that a call on a connection with one
// call in flight starts and is answered without a thread switch. A
// connection is watched once for its whole stream (edge-triggered), so no
// system call is spent to watch it again after each call. A thread that
// leaves the wait makes sure another one is waiting, so calls overlap, on
// one connection as on several, and never wait for one another. Replies on
// one connection are written whole under that connection's lock, in
// whatever order the calls finish.
//
// Memory: a connection keeps no buffer while it waits for a call; one is
// made for a message that arrives in pieces, sized to what has arrived
// (never beyond the message's announced size, at most 64 MiB), and given
// back once the message is read. Replies are made in a buffer of the thread
// that writes them. An allocation that fails while a call is read or
// answered ends that call with an error reply and closes its connection;
// serving goes on.
#ifndef RPC_SERVER_H_
#define RPC_SERVER_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <gob/error.h>
#include <gob/type.h>

#include "rpc/net.h"

namespace rpc {

// One method, type-erased: the descriptions of its argument and reply
// records and the code to run with a fresh argument and a fresh reply.
struct MethodSpec {
  const gob::TypeDesc* args = nullptr;
  const gob::TypeDesc* reply = nullptr;
  // Runs the method; an error's text becomes the call-level error.
  std::function<Status(void* args, void* reply)> call;
};

// Wraps `fn`, callable as Status(Args&, Reply&), as a method whose argument
// and reply are the records Args and Reply. It may run on several threads at
// once. Exceptions are not caught here: a method that may raise must
// intercept its own faults.
template <class Args, class Reply, class F>
[[nodiscard]] MethodSpec Method(F fn) {
  static_assert(std::is_invocable_r_v<Status, F&, Args&, Reply&>,
                "rpc::Method: fn must be callable as Status(Args&, Reply&)");
  return MethodSpec{&gob::TypeOf<Args>(), &gob::TypeOf<Reply>(),
                    [fn = std::move(fn)](void* args, void* reply) mutable -> Status {
                      return fn(*static_cast<Args*>(args), *static_cast<Reply*>(reply));
                    }};
}

// Dispatches calls "Service.Method" to registered methods.
//
// Register every method before serving; afterwards the server is only read.
// The server must outlive every connection it serves and every call still
// running (in a program, it lives as long as the process).
class Server {
 public:
  // Receives the server's rare log lines (a reply that cannot be encoded).
  using Logger = std::function<void(std::string_view line)>;

  explicit Server(Logger logger = {}) : logger_(std::move(logger)) {}
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Registers `entry` as `service`.`method`; an error if that name is taken,
  // empty, or contains a '.'.
  [[nodiscard]] Status Register(std::string_view service, std::string_view method,
                                MethodSpec entry);

  // Accepts connections on the calling thread and serves them on the pool
  // described above, until accepting fails; returns that failure (its text
  // is what to log). Connections already accepted are served on.
  [[nodiscard]] Error Serve(Listener& listener);

 private:
  friend class Connection;

  // The method for "Service.Method", or the call-level error text.
  [[nodiscard]] const MethodSpec* Find(std::string_view service_method, std::string& error) const;

  Logger logger_;
  std::map<std::string, std::map<std::string, MethodSpec, std::less<>>, std::less<>> services_;
};

}  // namespace rpc

#endif  // RPC_SERVER_H_
