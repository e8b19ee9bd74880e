# Cross build for 64-bit Arm Linux (Lambda's arm64, Graviton) on a Debian
# machine: Debian's cross compiler (g++-aarch64-linux-gnu) and the arm64
# builds of the libraries from Debian's multiarch packages (the ":arm64"
# packages that scripts/setup installs into /usr/lib/aarch64-linux-gnu).
# Used by the release-arm64 preset; what it builds runs here under
# qemu-aarch64-static.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# With the library architecture set, find_library and find_package look in
# /usr/lib/aarch64-linux-gnu; programs are the build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config reads the arm64 builds' .pc files, and no others.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Running what was built: the emulator, where a build step asks for it.
find_program(KD_QEMU_AARCH64 qemu-aarch64-static)
if(KD_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KD_QEMU_AARCH64})
endif()
