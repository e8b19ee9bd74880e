# The deployment package for Lambda's provided.al2023 runtime:
# build/<preset>/kinesis-dump.zip (kinesis-dump-arm64.zip in a build for
# arm64) holding `bootstrap`, the function's executable itself, built from
# the same sources and libraries as kinesis-dump but linked to need nothing
# from the machine but the kernel: one fully static executable (static-pie:
# no program interpreter, no shared library, still loaded at a random
# address):
#   - glibc, the C++ runtime and libgcc from their static archives;
#   - libdw (fault frames), utf8proc and nettle from theirs, with what they
#     need (libelf, zlib, liblzma, libbz2);
#   - host names resolved without the C library's name service (rpc/lookup.h),
#     which a static executable cannot use safely, and no shared object ever
#     loaded (no_shared_objects.cpp);
#   - debug information kept for the fault frames, its sections compressed
#     (zlib: libdw reads them as they are). The release presets compile with
#     -g1: function names, inlined calls and line tables, all the frames use.
# scripts/check-package verifies the result. Not made in sanitizer builds.
#
#   cmake --build --preset release --target kinesis-dump-zip
#   cmake --preset release-arm64 && cmake --build --preset release-arm64

# kd_package_name(<processor> <out>): the package's file name for a build for
# `processor` (CMAKE_SYSTEM_PROCESSOR); it says the architecture as Lambda
# names them: x86_64 (the default, no suffix) or arm64.
function(kd_package_name processor out)
  if(processor MATCHES "^(aarch64|arm64|ARM64)$")
    set(${out} kinesis-dump-arm64.zip PARENT_SCOPE)
  else()
    set(${out} kinesis-dump.zip PARENT_SCOPE)
  endif()
endfunction()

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

# The libraries of the package from their static archives, and compressed
# debug sections: what every link of the bootstrap shares.
function(kd_package_libraries target)
  set_target_properties(${target} PROPERTIES KD_STATIC_PACKAGE ON)
  target_link_options(${target} PRIVATE "LINKER:--compress-debug-sections=zlib")
endfunction()

# A static-pie relocates itself at start: about 8,400 relative relocations,
# 200 KiB of table in 24-byte entries. Packed (DT_RELR, a bitmap of the
# words to relocate) the table is 1.7 KiB: a sixth of the instructions up
# to main go, and 2-3 of the pages read at start. glibc relocates packed
# tables from 2.36 on; with an older one, or a linker that cannot pack, the
# table stays as it was. (A linker that cannot pack for the target, as
# binutils 2.40 for AArch64, only warns that it ignores the option: the
# check takes that warning for a no.)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:--fatal-warnings,-z,pack-relative-relocs"
  KD_LINKER_PACKS_RELATIVE_RELOCS)
check_cxx_source_compiles([=[
#include <features.h>
#if !defined(__GLIBC__) || __GLIBC__ < 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ < 36)
#error "glibc relocates packed relative relocations from 2.36 on"
#endif
int main() { return 0; }
]=] KD_GLIBC_RELOCATES_PACKED_RELOCS)

# kd_package_link(<executable>): links an executable the way the package's
# bootstrap is linked (also used by tests, to run other handlers so linked).
function(kd_package_link target)
  kd_package_libraries(${target})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/no_shared_objects.cpp)
  target_link_options(${target} PRIVATE -static-pie "LINKER:--wrap=dlopen")
  if(KD_LINKER_PACKS_RELATIVE_RELOCS AND KD_GLIBC_RELOCATES_PACKED_RELOCS)
    target_link_options(${target} PRIVATE "LINKER:-z,pack-relative-relocs")
  endif()
endfunction()

add_executable(kinesis-dump-bootstrap ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
kd_target_defaults(kinesis-dump-bootstrap)
set_target_properties(kinesis-dump-bootstrap PROPERTIES
  OUTPUT_NAME bootstrap
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/package)
target_link_libraries(kinesis-dump-bootstrap PRIVATE function hosting fault)
kd_package_link(kinesis-dump-bootstrap)

# For the start-up benchmark (bench/static_start_bench.sh) only: the
# bootstrap as it was linked before it was static, with the C++ runtime and
# the other libraries static but glibc shared.
if(KD_BUILD_BENCH)
  add_executable(kinesis-dump-bootstrap-dynamic ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  kd_target_defaults(kinesis-dump-bootstrap-dynamic)
  set_target_properties(kinesis-dump-bootstrap-dynamic PROPERTIES
    OUTPUT_NAME bootstrap-dynamic
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/package)
  target_link_libraries(kinesis-dump-bootstrap-dynamic PRIVATE function hosting fault)
  kd_package_libraries(kinesis-dump-bootstrap-dynamic)
  target_link_options(kinesis-dump-bootstrap-dynamic PRIVATE -static-libstdc++ -static-libgcc)
endif()

find_program(KD_ZIP zip)
if(NOT KD_ZIP)
  message(WARNING "zip not found: the deployment package is left out")
  return()
endif()

kd_package_name("${CMAKE_SYSTEM_PROCESSOR}" KD_PACKAGE_NAME)
set(KD_PACKAGE_ZIP ${CMAKE_BINARY_DIR}/${KD_PACKAGE_NAME})
add_custom_command(OUTPUT ${KD_PACKAGE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${KD_PACKAGE_ZIP}
  COMMAND ${KD_ZIP} -q -X -j ${KD_PACKAGE_ZIP} $<TARGET_FILE:kinesis-dump-bootstrap>
  DEPENDS kinesis-dump-bootstrap
  COMMENT "Packing ${KD_PACKAGE_NAME} (bootstrap)"
  VERBATIM)
add_custom_target(kinesis-dump-zip DEPENDS ${KD_PACKAGE_ZIP})
set_property(GLOBAL PROPERTY KD_PACKAGE_ZIP ${KD_PACKAGE_ZIP})
