# Cross build for the target: 32-bit MIPS little-endian, glibc (Debian mipsel).
#
# g++-mipsel-linux-gnu supplies only the compiler executables. Every target
# header and library, glibc, libstdc++ and libgcc included, comes from the
# sysroot that scripts/install-mipsel-deps.sh unpacks from Debian's mipsel
# packages, so the binaries are linked against the same glibc build that
# qemu later loads them with. The cross compiler's own copy of glibc under
# /usr/mipsel-linux-gnu is a different build and stays out of the way.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)

if(NOT TQR_MIPSEL_SYSROOT)
  if(DEFINED ENV{TQR_MIPSEL_SYSROOT})
    set(TQR_MIPSEL_SYSROOT "$ENV{TQR_MIPSEL_SYSROOT}")
  else()
    get_filename_component(TQR_MIPSEL_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/mipsel-sysroot" ABSOLUTE)
  endif()
endif()
set(TQR_MIPSEL_SYSROOT "${TQR_MIPSEL_SYSROOT}" CACHE PATH "Debian mipsel sysroot (scripts/install-mipsel-deps.sh)")
# try_compile projects read this file again and need the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TQR_MIPSEL_SYSROOT)
if(NOT EXISTS "${TQR_MIPSEL_SYSROOT}/lib/ld.so.1")
  message(FATAL_ERROR "No mipsel sysroot at ${TQR_MIPSEL_SYSROOT}: run scripts/install-mipsel-deps.sh")
endif()
set(sysroot "${TQR_MIPSEL_SYSROOT}")

set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)
set(CMAKE_SYSROOT "${sysroot}")

# The compiler's built-in search puts /usr/mipsel-linux-gnu ahead of the
# sysroot, so replace it: the compiler's own intrinsic headers, then the
# sysroot's libstdc++ and C headers, in the order a native Debian g++ uses.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion
  OUTPUT_VARIABLE gcc_version OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "^[0-9]+" gcc_major "${gcc_version}")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(NOT EXISTS "${sysroot}/usr/include/c++/${gcc_major}")
  message(FATAL_ERROR "The sysroot has no libstdc++ ${gcc_major} headers: run scripts/install-mipsel-deps.sh")
endif()
set(c_includes "-isystem ${gcc_include} -isystem ${sysroot}/usr/include/mipsel-linux-gnu -isystem ${sysroot}/usr/include")
set(cxx_includes "-isystem ${sysroot}/usr/include/c++/${gcc_major} -isystem ${sysroot}/usr/include/mipsel-linux-gnu/c++/${gcc_major} -isystem ${sysroot}/usr/include/c++/${gcc_major}/backward")
set(CMAKE_C_FLAGS_INIT "-nostdinc ${c_includes}")
set(CMAKE_CXX_FLAGS_INIT "-nostdinc ${cxx_includes} ${c_includes}")

# Start files, libgcc, libstdc++ and libc from the sysroot before the
# compiler's own directories.
set(link_dirs "-B${sysroot}/usr/lib/gcc/mipsel-linux-gnu/${gcc_major}/ -B${sysroot}/usr/lib/mipsel-linux-gnu/")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link_dirs}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${link_dirs}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${link_dirs}")
# MIPS32 has no 8-byte atomic instructions: std::atomic<long long> and the
# like become libatomic calls. Linked only where something uses them.
set(atomic_lib "-Wl,--push-state,--as-needed -latomic -Wl,--pop-state")
set(CMAKE_C_STANDARD_LIBRARIES_INIT "${atomic_lib}")
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "${atomic_lib}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${sysroot}")
set(ENV{PKG_CONFIG_LIBDIR} "${sysroot}/usr/lib/mipsel-linux-gnu/pkgconfig:${sysroot}/usr/share/pkgconfig")

# Test executables (gtest_discover_tests and ctest) run under qemu-user with
# the sysroot as their root. The emulator is one executable, a wrapper
# holding the qemu arguments, so that it can be handed on as a single path
# (tests that start a target program themselves use it as their launcher).
find_program(TQR_QEMU_MIPSEL qemu-mipsel REQUIRED)
set(wrapper_dir "${CMAKE_BINARY_DIR}/CMakeFiles/tqr-mipsel")
file(WRITE "${wrapper_dir}/qemu-mipsel-sysroot"
  "#!/bin/sh\n# Runs a mipsel program under qemu-user, the sysroot as its root.\n"
  "exec '${TQR_QEMU_MIPSEL}' -L '${sysroot}' \"$@\"\n")
file(COPY "${wrapper_dir}/qemu-mipsel-sysroot" DESTINATION "${CMAKE_BINARY_DIR}"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/qemu-mipsel-sysroot")
