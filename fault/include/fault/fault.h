// Fault reports: what the hosting code tells the Lambda runtime when an
// invocation ends with an exception in flight (a fault) instead of a result.
//
// A fault report names the fault (its message and the short name of its type)
// and lists the frames of the code that raised it. The frames are those of the
// `throw` itself, not of the catch site: every throw on every thread records
// up to `maxFaultFrames` return addresses at the moment it happens (see
// "Capture" below), and `Report` looks up the record of the exception it is
// given and turns the addresses into source positions through the program's
// debug information.
//
// Capture. The library takes over the C++ runtime's throw entry point
// (`__cxa_throw`). The `fault` target adds the link options that make this
// work with a shared libstdc++ (the entry point is interposed and the real one
// is found with dlsym(RTLD_NEXT)) as well as with a static one
// (-static-libstdc++: the linker wraps every call of the entry point). Any
// executable that links `fault` gets them. Capturing costs one stack walk
// through the unwind tables; it does not allocate, take locks of its own or
// symbolise anything.
//
// Which record belongs to which exception. Records are kept per thread, in a
// small ring of the most recent throws, each keyed by the address and the type
// of the thrown object. `Report` finds the record of exactly the exception it
// is given, so nested throws (an exception thrown and caught while another is
// being handled) do not mix up frames. A rethrow (`throw;` or
// std::rethrow_exception) keeps the frames of the original throw; `throw e;`
// throws a copy and records the frames of that new throw. A report made on
// another thread than the one that threw, or after many later throws on the
// same thread have pushed the record out of the ring, has no frames: it is
// never given the frames of another exception.
//
// Crash signals. A fault that is a signal (a bad memory access, an abort)
// cannot be turned into a reply; `InstallCrashHandlers` makes such a crash
// write a report to standard error before the process ends.
#ifndef FAULT_FAULT_H_
#define FAULT_FAULT_H_

#include <cstdint>
#include <exception>
#include <string>
#include <typeinfo>
#include <vector>

namespace fault {

// The most return addresses recorded for one fault; deeper frames are
// dropped. Each recorded address may still give several frames where calls
// were inlined at it.
inline constexpr int maxFaultFrames = 32;

// One frame of a fault report, cut for the reply. The function is first
// qualified as "<module>.<rest>": the module is its outermost namespace (or
// class), the rest the remaining scopes joined by "::", without return type
// and parameter list ("function::handler(...)" gives "function.handler"; a
// function of the global namespace keeps its bare name). With c the number
// of '/' in that name:
//   - `path` is the last c + 2 components of the source file path (the whole
//     path when it has fewer '/'): "function/handler.cpp";
//   - `label` is the qualified name after its last '/', then after its first
//     '.': "handler";
//   - `line` is the line in the source file, kept in 32 bits.
// What the debug information does not tell is left empty (0 for the line);
// a frame without debug information is named from the symbol table.
struct Frame {
  std::string path;
  std::int32_t line = 0;
  std::string label;

  friend bool operator==(const Frame&, const Frame&) = default;
};

// The report of one fault: its message, the short name of its type and the
// frames of the code that threw it, innermost first.
struct FaultReport {
  std::string message;
  std::string type;
  std::vector<Frame> frames;
};

// Makes the report of `fault`, normally std::current_exception() inside a
// catch (...) on the thread that threw. The message is the text of the
// thrown value (strfmt::ThrownText), "<nil>" for one that carries none (a
// thrown nullptr).
// The type is `errorTypeName` of the fault's dynamic type. Frames: see the
// header comment; when nothing was recorded for this exception, `frames` is
// empty. An empty `fault` gives the message "<nil>", an empty type and no
// frames. Symbolising is serialised by a process-wide lock; may throw
// std::bad_alloc.
[[nodiscard]] FaultReport Report(const std::exception_ptr& fault);

// The short name of a type, as the `Type` of an error or fault reply: the
// type's name without namespace or class qualifiers, template arguments kept
// ("runtime_error" for std::runtime_error, "Boom" for my::Boom,
// "Box<int>" for my::Box<int>, "int" for int). A pointer type gives the name
// of the type it points to, so a pointer to a pointer (unnamed) gives "".
// Texts are named "string": std::string, std::string_view, const char* and
// char*. std::nullptr_t gives "nullptr_t"; function and member pointer types
// give "".
[[nodiscard]] std::string errorTypeName(const std::type_info& type);

// The forms of crash reports: text lines, or JSON log lines (for a process
// whose log is in Lambda's JSON format).
enum class CrashReportFormat { kText, kJson };

// Installs the crash handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT
// and prepares the calling thread as `PrepareThreadForCrashReports` does. On
// such a signal the handler writes a report to standard error, then restores
// the default action of all five signals and raises the signal again, so the
// process ends as the signal would have ended it (a non-zero status). The
// report starts at the interrupted code:
//   fatal fault: SIGSEGV: segmentation violation at address 0x10
//   addresses: 0x55d0c1a2b3c4 0x55d0c1a2b5e0 ...
//   frames:
//     function/handler.cpp:42 handler
//     ...
// or, in the JSON form, as two objects at level FATAL, one line each:
//   {"timestamp":"2024-05-01T12:00:00.123Z","level":"FATAL",
//    "message":"fatal fault: SIGSEGV: segmentation violation at address 0x10",
//    "addresses":["0x55d0c1a2b3c4","0x55d0c1a2b5e0",...]}
//   {"timestamp":"...","level":"FATAL","message":"fatal fault: frames",
//    "stackTrace":["function/handler.cpp:42 handler",...]}
// (the time stamp in UTC with milliseconds). The signal and the addresses
// are written without allocating; the frames follow as far as symbolising
// still works in the crashed process. Safe to call more than once; the last
// call sets the form. A crash cannot be recovered from: this only makes it
// visible.
void InstallCrashHandlers(CrashReportFormat format = CrashReportFormat::kText);

// Gives the calling thread an alternate signal stack, so that a crash report
// can be written even when the thread crashed by overflowing its own stack.
// Call it at the start of every thread that may crash; the stack is released
// when the thread ends. A thread that already has a large enough alternate
// stack keeps it. Safe to call more than once.
void PrepareThreadForCrashReports();

}  // namespace fault

#endif  // FAULT_FAULT_H_
