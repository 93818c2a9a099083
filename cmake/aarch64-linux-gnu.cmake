# Cross build for AArch64 Linux with Debian's cross compiler and the arm64 packages
# installed side by side with the native ones (multiarch, no separate sysroot):
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/aarch64-linux-gnu.cmake
# Test programs run under qemu user-mode emulation, so ctest works unchanged.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Libraries, headers and package files are searched only in target locations; programs
# (pkg-config, the emulator) are the build machine's own. With no root path set, the
# multiarch folders /usr/lib/aarch64-linux-gnu and /usr/include/aarch64-linux-gnu are
# found through CMAKE_LIBRARY_ARCHITECTURE.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The native x86_64 libraries sit in the same tree. A find_library that picked one of
# them would only fail at link time, so keep the searches out of those folders entirely.
set(CMAKE_IGNORE_PATH
    /lib/x86_64-linux-gnu
    /usr/lib/x86_64-linux-gnu
    /usr/lib/x86_64-linux-gnu/cmake
    /usr/include/x86_64-linux-gnu
    /usr/include/x86_64-linux-gnu/opencv4
    /usr/local/lib/x86_64-linux-gnu)

# pkg-config sees the target's .pc files and the architecture-independent ones only.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")

# The arm64 libc packages provide the dynamic loader at its usual path, so the emulator
# needs no prefix (-L). On an aarch64 build machine the programs run as they are.
if(NOT CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  find_program(VANTRA_QEMU_AARCH64 qemu-aarch64)
  if(VANTRA_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VANTRA_QEMU_AARCH64})
  else()
    # Not installed (scripts/setup.sh --arm64 installs it): the build still works, and
    # running the tests names the missing program.
    set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
  endif()
endif()
