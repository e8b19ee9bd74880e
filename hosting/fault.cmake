# Fault reports: stack capture at the throw, symbolisation, crash reports.
pkg_check_modules(KD_FAULT_LIBDW REQUIRED IMPORTED_TARGET libdw)

kd_library(fault
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/fault.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/internal/fault_capture.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/internal/fault_signals.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/internal/fault_symbols.cpp
  PRIVATE_DEPS strfmt PkgConfig::KD_FAULT_LIBDW ${CMAKE_DL_LIBS})

# The throw hook (internal/fault_capture.cpp) needs every executable that
# links `fault` to be linked with these:
#   --wrap=__cxa_throw      routes the throws of the executable's own objects,
#                           and of a static libstdc++, through the hook;
#   --undefined=__wrap___cxa_throw
#                           pulls the hook out of the archive before any
#                           object that throws is linked;
#   --undefined=__cxa_rethrow
#                           with a static libstdc++, pulls in the object that
#                           holds the runtime's own throw entry point, so that
#                           it takes precedence over the hook's weak one.
target_link_options(fault INTERFACE
  "LINKER:--wrap=__cxa_throw"
  "LINKER:--undefined=__wrap___cxa_throw"
  "LINKER:--undefined=__cxa_rethrow")
