# Cross build for 64-bit Arm Linux with Debian's aarch64-linux-gnu toolchain.
# Test binaries run under user-mode QEMU: CMAKE_CROSSCOMPILING_EMULATOR makes
# ctest and gtest_discover_tests prefix every Arm executable with
#   qemu-aarch64 -L <target prefix> -E LD_LIBRARY_PATH=<target prefix>/lib
# where the target prefix is the folder whose lib/ holds the Arm dynamic loader.
#
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VELMORRA_TARGET_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VELMORRA_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VELMORRA_TARGET_TRIPLE}-g++)

# GCC notes on every function passing a std::pair<double, double> that its
# parameter passing changed in GCC 10.1; the whole plug-in is built by one
# compiler, so the note does not apply.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

# The loader's folder, asked from the compiler itself, e.g.
# /usr/lib/gcc-cross/aarch64-linux-gnu/12/../../../../aarch64-linux-gnu/lib/../lib/
# resolves to /usr/aarch64-linux-gnu/lib; the prefix is its parent. Not used as
# CMAKE_SYSROOT: Debian's cross compiler has its own search paths, and a sysroot
# there breaks linking.
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=ld-linux-aarch64.so.1
  OUTPUT_VARIABLE velmorra_arm_loader
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE velmorra_arm_loader_result)
if(NOT velmorra_arm_loader_result EQUAL 0 OR NOT IS_ABSOLUTE "${velmorra_arm_loader}"
   OR NOT EXISTS "${velmorra_arm_loader}")
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know ld-linux-aarch64.so.1 "
                      "(install g++-aarch64-linux-gnu)")
endif()
file(REAL_PATH "${velmorra_arm_loader}" velmorra_arm_loader)
get_filename_component(velmorra_arm_lib_dir "${velmorra_arm_loader}" DIRECTORY)
get_filename_component(VELMORRA_TARGET_PREFIX "${velmorra_arm_lib_dir}" DIRECTORY)

find_program(VELMORRA_QEMU_AARCH64 qemu-aarch64)
if(NOT VELMORRA_QEMU_AARCH64)
  message(FATAL_ERROR "qemu-aarch64 not found (install qemu-user)")
endif()
# The Arm C library of Debian's arm64 archive (libc6:arm64, which the multiarch
# libraries below depend on) lies in /lib/aarch64-linux-gnu, where the
# toolchain's loader looks before the target prefix: it would run with a C
# library of another build than its own, and threaded programs hang. The
# guest's LD_LIBRARY_PATH puts the toolchain's own runtime first.
set(CMAKE_CROSSCOMPILING_EMULATOR
  "${VELMORRA_QEMU_AARCH64};-L;${VELMORRA_TARGET_PREFIX};-E;LD_LIBRARY_PATH=${VELMORRA_TARGET_PREFIX}/lib")

# Libraries from Debian's arm64 archive beside the machine's own (multiarch,
# scripts/install-deps.sh) live in /usr/lib/aarch64-linux-gnu, which the cross
# compiler searches and the Arm loader under QEMU finds; the project links them
# by name, with the flags their pkg-config files give through the target's
# pkg-config wrapper.
find_program(PKG_CONFIG_EXECUTABLE ${VELMORRA_TARGET_TRIPLE}-pkg-config)
if(NOT PKG_CONFIG_EXECUTABLE)
  message(FATAL_ERROR "${VELMORRA_TARGET_TRIPLE}-pkg-config not found (scripts/install-deps.sh installs "
                      "the arm64 libraries and with them pkg-config:arm64)")
endif()

# Build tools come from the host; libraries and packages only from the target
# prefix, so that no x86-64 library (GoogleTest, Google Benchmark) is picked up.
# Headers may come from the host as well: architecture-independent ones such as
# LV2's live only under /usr/include.
set(CMAKE_FIND_ROOT_PATH "${VELMORRA_TARGET_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
