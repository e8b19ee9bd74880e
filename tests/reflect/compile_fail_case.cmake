# Compiles SOURCE, which must fail: its first error line must match EXPECT,
# and the compiler must stop early (at most two error lines, and at most 60
# lines in all: notes of instantiations included). The compiler
# runs under a memory limit, so that one that runs away fails instead of
# taking the machine.
#   cmake -DCOMPILER=... -DINCLUDE=... -DSOURCE=... -DEXPECT=<regex> -P compile_fail_case.cmake
set(limit "")
find_program(prlimit prlimit)
if(prlimit)
  set(limit ${prlimit} --as=4000000000 --)
endif()
execute_process(
  COMMAND ${limit} ${COMPILER} -std=c++20 -fsyntax-only -I${INCLUDE} ${SOURCE}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
if(result EQUAL 0)
  message(FATAL_ERROR "${SOURCE} compiles with ${COMPILER}")
endif()
# Semicolons would split the lines below, which are a CMake list.
string(REPLACE ";" "," out "${out}")
string(REGEX MATCHALL "[^\n]*error:[^\n]*" errors "${out}")
list(LENGTH errors count)
if(count EQUAL 0)
  message(FATAL_ERROR "${COMPILER} failed without an error line:\n${out}")
endif()
list(GET errors 0 first)
if(NOT first MATCHES "${EXPECT}")
  message(FATAL_ERROR "first error line does not match \"${EXPECT}\":\n${first}\n\n${out}")
endif()
if(count GREATER 2)
  message(FATAL_ERROR "${COMPILER} goes on after the first error (${count} errors):\n${out}")
endif()
string(REGEX MATCHALL "\n" line_feeds "${out}")
list(LENGTH line_feeds lines)
if(lines GREATER 60)
  message(FATAL_ERROR "${COMPILER} writes ${lines} lines for one error:\n${out}")
endif()
