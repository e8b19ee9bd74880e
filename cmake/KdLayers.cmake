# The layers of the project, and the check that the build keeps them
# (docs/architecture.md draws them):
#
#   textbase <- reflect <- strfmt, timepoint, json, gob <- blurt, kinesis, rpc
#     <- hosting/context, hosting/records, hosting/log <- hosting <- function, standin
#     <- app, tools
#
# textbase is the floor: the byte and text code every layer shares (UTF-8,
# byte classes, the processor probe, JSON string escaping, the lock over
# standard output's blocks). It links no library of the project, and every
# library may link it (KD_LAYER_FLOOR). Every other project library below may
# link the libraries listed after it and the floor, and no other of the
# project's libraries. A library sees no headers but its own and
# those of what it links (kd_library puts no other folder on its include
# path), so a header of a library it may not link does not compile there.
# fault and testsupport stand beside the layers: fault is linked by the
# hosting layer and the executables, testsupport by tests, benchmarks and
# tools only.
set(KD_LAYER_FLOOR textbase)
set(KD_LAYERS
  "textbase:"
  "reflect:"
  "strfmt:reflect"
  "timepoint:reflect"
  "json:reflect"
  "gob:reflect"
  "blurt:reflect,strfmt,timepoint"
  "blurt_fmt:blurt"
  "kinesis:reflect,json,timepoint"
  "kinesis_aggregation:reflect,kinesis"
  "kinesis_decode:reflect,json"
  "rpc:reflect,gob"
  "fault:strfmt"
  "hosting_records:reflect"
  "hosting_context:reflect,json,strfmt"
  "hosting_log:strfmt,json,reflect"
  "hosting:reflect,strfmt,json,rpc,fault,hosting_records,hosting_context,hosting_log"
  "standin:rpc,hosting_records"
  "function:blurt,strfmt,json,kinesis,kinesis_aggregation,kinesis_decode,hosting_context"
  "testsupport:")

# The folders whose targets are not libraries of the layers: they may link
# any library, but like every target they get no include folder of another.
set(KD_LAYER_FREE_FOLDERS app bench fuzz tests tools)

# The libraries `lib` may link, in `out` (unset when `lib` has no entry).
function(kd_layer_allowed lib out)
  unset(${out} PARENT_SCOPE)
  foreach(entry IN LISTS KD_LAYERS)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 name)
    if(name STREQUAL lib)
      list(LENGTH parts n)
      set(allowed "")
      if(n GREATER 1)
        list(GET parts 1 deps)
        string(REPLACE "," ";" allowed "${deps}")
      endif()
      if(NOT name STREQUAL KD_LAYER_FLOOR)
        list(APPEND allowed ${KD_LAYER_FLOOR})
      endif()
      set(${out} "${allowed}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Every target defined in `dir` and the folders below it, in `out`.
function(kd_layer_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    kd_layer_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The values of the properties given after `out` of `target`, in `out`.
function(kd_layer_properties target out)
  set(values "")
  foreach(prop IN LISTS ARGN)
    get_target_property(value ${target} ${prop})
    if(value)
      list(APPEND values ${value})
    endif()
  endforeach()
  set(${out} "${values}" PARENT_SCOPE)
endfunction()

# The project folder `path` is in ("tests", "hosting", ...), or "".
function(kd_layer_folder path out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${path})
  if(rel MATCHES "^\\.\\." OR IS_ABSOLUTE "${rel}")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "/.*" "" top "${rel}")
  set(${out} "${top}" PARENT_SCOPE)
endfunction()

# Fails the configuration when a target has an include folder of the source
# tree outside its own folder (the repository root included), or when a
# library of the layers links a project library its layer does not allow, or
# is missing from KD_LAYERS.
function(kd_check_layers)
  kd_layer_targets(${PROJECT_SOURCE_DIR} targets)
  set(errors "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(own ${target} SOURCE_DIR)
    # Include folders: the target's own, or outside the source tree.
    kd_layer_properties(${target} dirs INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
    foreach(dir IN LISTS dirs)
      if(dir MATCHES "^\\$<INSTALL_INTERFACE:")
        continue()
      endif()
      string(REGEX REPLACE "^\\$<BUILD_INTERFACE:(.*)>$" "\\1" dir "${dir}")
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${dir}" NORMALIZE in_tree)
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${dir}" NORMALIZE in_build)
      cmake_path(IS_PREFIX own "${dir}" NORMALIZE in_own)
      if(in_tree AND NOT in_build AND NOT in_own)
        list(APPEND errors "${target} (${own}) has the include folder ${dir}: link the target that owns it")
      endif()
    endforeach()
    # Links of the libraries of the layers.
    kd_layer_folder(${own} folder)
    if(NOT type MATCHES "LIBRARY$" OR folder IN_LIST KD_LAYER_FREE_FOLDERS)
      continue()
    endif()
    kd_layer_allowed(${target} allowed)
    if(NOT DEFINED allowed)
      list(APPEND errors "${target} (${own}) is a library of no layer: add it to KD_LAYERS")
      continue()
    endif()
    kd_layer_properties(${target} links LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(NOT TARGET ${link})
        continue()
      endif()
      get_target_property(aliased ${link} ALIASED_TARGET)
      if(aliased)
        set(link ${aliased})
      endif()
      get_target_property(imported ${link} IMPORTED)
      if(imported)
        continue()
      endif()
      if(NOT link IN_LIST allowed)
        list(APPEND errors "${target} links ${link}, which its layer does not allow (KD_LAYERS)")
      endif()
    endforeach()
  endforeach()
  if(errors)
    list(REMOVE_DUPLICATES errors)
    list(JOIN errors "\n  " text)
    message(FATAL_ERROR "The layers are not kept:\n  ${text}")
  endif()
endfunction()
