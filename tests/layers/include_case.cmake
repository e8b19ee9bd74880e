# Compiles `#include "HEADER"` with the include folders listed in DIRS_FILE
# and fails unless the outcome is COMPILES (yes: it compiles; no: the header
# is not found).
#   cmake -DCOMPILER=... -DDIRS_FILE=... -DHEADER=... -DCOMPILES=yes|no
#         -DSCRATCH=<source to write> -P include_case.cmake
file(READ ${DIRS_FILE} dirs)
set(flags "")
foreach(dir IN LISTS dirs)
  # The compiler's own folders (where system libraries put their headers)
  # are searched anyway, and must stay behind the C++ library's.
  if(dir AND NOT dir STREQUAL "/usr/include")
    list(APPEND flags "-I${dir}")
  endif()
endforeach()
file(WRITE ${SCRATCH} "#include \"${HEADER}\"\n")
execute_process(
  COMMAND ${COMPILER} -std=c++20 -fsyntax-only ${flags} ${SCRATCH}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
if(COMPILES)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${HEADER} does not compile with ${dirs}:\n${out}")
  endif()
elseif(result EQUAL 0)
  message(FATAL_ERROR "${HEADER} compiles with ${dirs}, though its library may not be linked")
elseif(NOT out MATCHES "(No such file or directory|file not found)")
  message(FATAL_ERROR "${HEADER} fails for another reason than not being found:\n${out}")
endif()
