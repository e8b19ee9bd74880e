# The Lambda Runtime API mode of the function's executable, a Runtime API
# server for the local invoker, tests and benchmarks, and the deployment
# package.

# The loop itself is part of the hosting library: start-up picks the mode.
target_sources(hosting PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/runtime_api.cpp)
target_link_libraries(hosting PRIVATE Boost::headers Threads::Threads)

# The service's side of the Runtime API, on the loopback host.
kd_library(hosting_api_server
  SOURCES runtime_api_server.cpp
  PUBLIC_DEPS Threads::Threads
  PRIVATE_DEPS Boost::headers)

# GCC warns under ThreadSanitizer about the memory fences Boost.Asio puts
# around handlers; these files only make blocking calls, each socket on one
# thread, and never hand work between threads through those fences.
if(KD_SANITIZE MATCHES "thread")
  set_source_files_properties(runtime_api.cpp runtime_api_server.cpp
    PROPERTIES COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>")
endif()

include(${CMAKE_CURRENT_SOURCE_DIR}/packaging.cmake)

# Start-up and memory of the Runtime API mode (bench/runtime_api_bench.sh).
if(KD_BUILD_BENCH)
  add_executable(kd-runtime-api-bench ${PROJECT_SOURCE_DIR}/bench/runtime_api_start.cpp)
  kd_target_defaults(kd-runtime-api-bench)
  target_link_libraries(kd-runtime-api-bench PRIVATE hosting_api_server)
endif()
