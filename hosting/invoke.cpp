// One invocation: context, client context, handler, error and fault replies.
#include <exception>
#include <string>

#include "fault/fault.h"
#include "hosting/hosting.h"
#include "hosting/process.h"

namespace hosting {

std::string errorTypeName(const reflect::error& err) {
  const reflect::Type* t = err.type();
  if (t == nullptr) return {};
  if (t->kind() == reflect::Kind::Ptr) t = t->Elem();
  return std::string(t->Name());
}

ReplyError errorReply(const reflect::error& err) {
  ReplyError r;
  r.Message = err.Error();
  r.Type = errorTypeName(err);
  return r;
}

ReplyError faultReply(const std::exception_ptr& fault) {
  ReplyError r;
  r.ShouldExit = true;
  r.StackTrace.emplace();
  // A fault that is an error value of ours is named by its own type.
  try {
    std::rethrow_exception(fault);
  } catch (const reflect::error& err) {
    r.Message = err.Error();
    r.Type = errorTypeName(err);
  } catch (...) {
  }
  fault::FaultReport report = fault::Report(fault);
  if (r.Type.empty() && r.Message.empty()) {
    r.Message = std::move(report.message);
    r.Type = std::move(report.type);
  }
  r.StackTrace->reserve(report.frames.size());
  for (auto& f : report.frames) {
    r.StackTrace->push_back(ErrorFrame{std::move(f.path), f.line, std::move(f.label)});
  }
  return r;
}

namespace {

// Fires the context's signal as the invocation returns, on every path.
class CancelAtEnd {
 public:
  explicit CancelAtEnd(const InvocationContext& ctx) : ctx_(ctx) {}
  CancelAtEnd(const CancelAtEnd&) = delete;
  CancelAtEnd& operator=(const CancelAtEnd&) = delete;
  ~CancelAtEnd() { ctx_.Cancel(); }

 private:
  InvocationContext ctx_;
};

// The fault reply for the exception being handled; when even that cannot be
// made (memory is short), a bare one without frames.
ReplyError faultReplyOrBare(const std::exception_ptr& fault) noexcept {
  try {
    return faultReply(fault);
  } catch (...) {
    ReplyError r;
    r.ShouldExit = true;
    try {
      r.StackTrace.emplace();
    } catch (...) {
    }
    return r;
  }
}

// The invocation itself: the reply, without logging it.
InvokeReply invokeOnce(const RawHandler& handler, const Invocation& invocation) {
  InvokeReply reply;
  try {
    InvocationInfo info;
    info.AwsRequestID = invocation.request_id;
    info.InvokedFunctionArn = invocation.function_arn;
    if (!invocation.client_context.empty()) {
      if (reflect::error err = json::Unmarshal(invocation.client_context, info.ClientContext)) {
        reply.Error = errorReply(err);
        return reply;
      }
    }
    InvocationContext ctx(
        invocation.deadline, std::move(info), invocation.trace_id,
        OutputFor(ProcessLogSettings(), invocation.request_id, invocation.trace_id));
    CancelAtEnd cancel(ctx);
    RawResult result = handler(ctx, invocation.payload);
    if (result.err) {
      reply.Error = errorReply(result.err);
    } else if (result.payload) {
      reply.Payload = std::move(*result.payload);
    }
  } catch (...) {
    reply.Payload.clear();
    reply.Error = faultReplyOrBare(std::current_exception());
  }
  return reply;
}

}  // namespace

InvokeReply Invoke(const RawHandler& handler, const Invocation& invocation) {
  InvocationInFlight in_flight;
  if (!in_flight.admitted()) AwaitEnd();  // the process is stopping: not run
  InvokeReply reply = invokeOnce(handler, invocation);
  if (reply.Error) {
    try {
      LogReport(*reply.Error, invocation.request_id, invocation.trace_id);
    } catch (...) {
      // Memory is short: the reply still goes back.
    }
  }
  return reply;
}

}  // namespace hosting
