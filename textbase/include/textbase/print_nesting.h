// The bound on print operations nested on one thread: a value's method that
// prints runs its print operation on the stack of the one printing the
// value, so a method that prints its own value nests them without end.
#ifndef TEXTBASE_PRINT_NESTING_H_
#define TEXTBASE_PRINT_NESTING_H_

#include <cstdint>

namespace textbase {

// Marks one print operation (a dump, a formatted print) of this thread for
// its lifetime. The first one made on a thread is the outermost; a nested
// one whose frame lies more than half of the thread's stack below the
// outermost one's throws std::runtime_error("print operations nested too
// deeply"), which the operation around it reports as the failure of the
// method that started it. Operations of both printers count together. The
// thread's stack size is looked up once, when operations first nest.
// Nested operations are taken to run on the stack of the outermost one.
class PrintNesting {
 public:
  PrintNesting();
  PrintNesting(const PrintNesting&) = delete;
  PrintNesting& operator=(const PrintNesting&) = delete;
  ~PrintNesting() noexcept;

 private:
  bool outermost_ = false;
};

}  // namespace textbase

#endif  // TEXTBASE_PRINT_NESTING_H_
