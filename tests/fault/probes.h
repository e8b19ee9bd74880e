// Functions that fault at known places, for the fault report tests. They are
// built without optimisation and never inlined (unless said so), so each one
// keeps a frame of its own.
#ifndef TESTS_FAULT_PROBES_H_
#define TESTS_FAULT_PROBES_H_

#include <exception>
#include <string>

// A function in the global namespace: its label is its bare name.
void GlobalThrow();
extern const int kGlobalThrowLine;

namespace fault_probe {

// A class that is not a std::exception.
struct Boom {
  int code = 0;
};

// A std::exception of the program's own.
class Failure : public std::exception {
 public:
  const char* what() const noexcept override { return "failure of the probe"; }
};

// A class template, for type names with template arguments.
template <typename T>
struct Box {
  T value{};
};

// Throws std::runtime_error(what) at kRuntimeErrorLine.
void ThrowRuntimeError(const std::string& what);
extern const int kRuntimeErrorLine;

// Calls ThrowRuntimeError at kCallThrowRuntimeErrorLine.
void CallThrowRuntimeError();
extern const int kCallThrowRuntimeErrorLine;

// A second thrower, for telling two throws apart.
void ThrowLogicError();
extern const int kLogicErrorLine;

// A member function that throws.
struct Widget {
  void Explode() const;
};
extern const int kExplodeLine;

// Recurses `depth` times, then throws at kRecursionThrowLine; each level calls
// the next at kRecursionCallLine.
int RecurseThenThrow(int depth);
extern const int kRecursionThrowLine;
extern const int kRecursionCallLine;

// Calls a function inlined into it, which throws at kInlinedThrowLine; the
// inlined call is at kInlinedCallLine.
void CallInlinedThrow();
extern const int kInlinedThrowLine;
extern const int kInlinedCallLine;

// Makes std::vector::at throw from inside the C++ runtime library.
int CallVectorAt();

// Crashes: writes to a page that allows no access (SIGSEGV); overflows the
// stack (SIGSEGV); calls std::abort (SIGABRT).
void WriteToProtectedPage();
int OverflowStack(int depth);
void CallAbort();

}  // namespace fault_probe

#endif  // TESTS_FAULT_PROBES_H_
