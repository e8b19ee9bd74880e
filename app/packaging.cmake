# The deployment package for Lambda's provided.al2023 runtime:
# build/<preset>/kinesis-dump.zip holding `bootstrap`, the function's
# executable itself, built from the same sources and libraries as
# kinesis-dump but linked to run on any glibc 2.34 or newer with nothing
# else installed:
#   - the C++ runtime and libgcc linked statically;
#   - libdw (fault frames) and utf8proc from their static archives, with
#     what they need (libelf, zlib, liblzma, libbz2);
#   - debug information kept, for the fault frames, with its sections
#     compressed (libdw reads them as they are).
# scripts/check-package verifies the result. Not made in sanitizer builds.
#
#   cmake --build --preset release --target kinesis-dump-zip

if(KD_SANITIZE)
  return()
endif()

# Libraries found through pkg-config link by the path of their shared
# object. For a target with the property KD_STATIC_PACKAGE set, these
# imported targets give the static archives instead.
function(kd_static_alternative imported)
  set(archives)
  foreach(name IN LISTS ARGN)
    find_library(KD_STATIC_ARCHIVE_${name} NAMES lib${name}.a)
    if(NOT KD_STATIC_ARCHIVE_${name})
      message(FATAL_ERROR "no static archive of lib${name}: the deployment package needs it")
    endif()
    list(APPEND archives ${KD_STATIC_ARCHIVE_${name}})
  endforeach()
  get_target_property(shared ${imported} INTERFACE_LINK_LIBRARIES)
  set(static_package "$<BOOL:$<TARGET_PROPERTY:KD_STATIC_PACKAGE>>")
  set(libs)
  foreach(lib IN LISTS shared)
    list(APPEND libs "$<$<NOT:${static_package}>:${lib}>")
  endforeach()
  foreach(lib IN LISTS archives)
    list(APPEND libs "$<${static_package}:${lib}>")
  endforeach()
  set_target_properties(${imported} PROPERTIES INTERFACE_LINK_LIBRARIES "${libs}")
endfunction()

kd_static_alternative(PkgConfig::KD_FAULT_LIBDW dw elf bz2 lzma z)
kd_static_alternative(PkgConfig::UTF8PROC utf8proc)

# kd_package_link(<executable>): links an executable the way the package's
# bootstrap is linked (also used by tests, to run other handlers so linked).
# glibc_compat.cpp keeps the static C++ runtime from needing glibc 2.35+.
function(kd_package_link target)
  set_target_properties(${target} PROPERTIES KD_STATIC_PACKAGE ON)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/glibc_compat.cpp)
  target_link_options(${target} PRIVATE
    -static-libstdc++ -static-libgcc "LINKER:--compress-debug-sections=zlib")
endfunction()

add_executable(kinesis-dump-bootstrap ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
kd_target_defaults(kinesis-dump-bootstrap)
set_target_properties(kinesis-dump-bootstrap PROPERTIES
  OUTPUT_NAME bootstrap
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/package)
target_link_libraries(kinesis-dump-bootstrap PRIVATE function hosting fault)
kd_package_link(kinesis-dump-bootstrap)

find_program(KD_ZIP zip)
if(NOT KD_ZIP)
  message(WARNING "zip not found: the deployment package is left out")
  return()
endif()

set(KD_PACKAGE_ZIP ${CMAKE_BINARY_DIR}/kinesis-dump.zip)
add_custom_command(OUTPUT ${KD_PACKAGE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${KD_PACKAGE_ZIP}
  COMMAND ${KD_ZIP} -q -X -j ${KD_PACKAGE_ZIP} $<TARGET_FILE:kinesis-dump-bootstrap>
  DEPENDS kinesis-dump-bootstrap
  COMMENT "Packing kinesis-dump.zip (bootstrap)"
  VERBATIM)
add_custom_target(kinesis-dump-zip DEPENDS ${KD_PACKAGE_ZIP})
