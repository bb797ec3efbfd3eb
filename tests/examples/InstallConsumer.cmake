# Installs the build tree into a temporary prefix and builds the example
# power-supply driver out of tree against the installed package alone: once
# with find_package(tqrdevice), once with pkg-config. Each build also runs a
# small program that drives one polling round through the driver.
#
# Variables: BUILD_DIR SOURCE_DIR WORK_DIR GENERATOR CXX CONFIG EXTRA_FLAGS
cmake_minimum_required(VERSION 3.16)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 240)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(expect condition message)
  if(NOT ${condition})
    message(FATAL_ERROR "${message}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
set(src "${WORK_DIR}/src")

# 1. Install every component.
set(config_args)
if(CONFIG)
  set(config_args --config "${CONFIG}")
endif()
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}" ${config_args})

file(GLOB_RECURSE library "${prefix}/*/libtqrdevice.so.1.0.0")
expect(library "no libtqrdevice.so.1.0.0 under ${prefix}")
get_filename_component(libdir "${library}" DIRECTORY)
foreach(link libtqrdevice.so.1 libtqrdevice.so)
  expect("IS_SYMLINK;${libdir}/${link}" "${link} is not a link")
endforeach()
file(READ_SYMLINK "${libdir}/libtqrdevice.so.1" target)
expect("target;STREQUAL;libtqrdevice.so.1.0.0" "libtqrdevice.so.1 points to ${target}")
find_program(OBJDUMP objdump)
if(OBJDUMP)
  run(${OBJDUMP} -p "${library}")
  expect("run_output;MATCHES;SONAME +libtqrdevice\\.so\\.1\n" "SONAME is not libtqrdevice.so.1")
endif()
foreach(header TQRDevice/TQRDevice.h TQRDevice/SPModbus.h TQRDevice/PMBusProtocol.h
               TQRSPProcessor/tivu_modbus.h TQRController.h HttpTool.h)
  expect("EXISTS;${prefix}/include/tqrdevice/${header}" "${header} was not installed")
endforeach()
expect("EXISTS;${libdir}/libtqrhost.so" "the host stand-ins were not installed")
expect("EXISTS;${libdir}/pkgconfig/tqrdevice.pc" "no pkg-config file")

# A plug-in takes the controller's symbols (and HttpTool, web_port) from the
# host process, so the driver is linked without --no-undefined; the check
# program, linked with everything, proves that nothing else is missing.

# 2. The driver's own repository: the driver, the simulated rectifier and the
#    check program, copied away from the source tree.
file(COPY "${SOURCE_DIR}/examples/drivers/PowerSupply.h" "${SOURCE_DIR}/examples/drivers/PowerSupply.cpp"
     "${SOURCE_DIR}/examples/host/PowerSupplySim.h" "${SOURCE_DIR}/examples/host/PowerSupplySim.cpp"
     "${SOURCE_DIR}/examples/host/Equipment.h"
     "${SOURCE_DIR}/tests/examples/consumer/CMakeLists.txt"
     "${SOURCE_DIR}/tests/examples/consumer/check_driver.cpp"
     DESTINATION "${src}")

separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")

# 3. CMake: find_package(tqrdevice) from the prefix only.
run(${CMAKE_COMMAND} -S "${src}" -B "${WORK_DIR}/build-cmake" -G "${GENERATOR}"
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Debug
    "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}"
    "-DCMAKE_SHARED_LINKER_FLAGS=${EXTRA_FLAGS}"
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DTQR_EXPECTED_PREFIX=${prefix})
run(${CMAKE_COMMAND} --build "${WORK_DIR}/build-cmake")
run("${WORK_DIR}/build-cmake/check_driver")
expect("run_output;MATCHES;\ncheck_driver: ok\n$" "CMake build: ${run_output}")

# 4. pkg-config: the flags the .pc file gives, and nothing else from here.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} "${libdir}/pkgconfig")
run(${PKG_CONFIG} --modversion tqrdevice)
expect("run_output;STREQUAL;1.0.0\n" "pkg-config version: ${run_output}")
run(${PKG_CONFIG} --cflags tqrdevice)
separate_arguments(cflags UNIX_COMMAND "${run_output}")
run(${PKG_CONFIG} --libs tqrdevice)
separate_arguments(libs UNIX_COMMAND "${run_output}")
run(${PKG_CONFIG} --static --libs tqrdevice)
separate_arguments(static_libs UNIX_COMMAND "${run_output}")

set(out "${WORK_DIR}/build-pc")
file(MAKE_DIRECTORY "${out}")
run(${CXX} -std=c++17 -Wall -Wextra -Werror -fPIC -shared ${extra} ${cflags}
    "${src}/PowerSupply.cpp" -o "${out}/libpsu_driver.so" ${libs})
# The test host links the host stand-ins, which define HttpTool and web_port.
run(${CXX} -std=c++17 -Wall -Wextra -Werror ${extra} ${cflags} -I "${src}"
    "${src}/check_driver.cpp" "${src}/PowerSupplySim.cpp" -o "${out}/check_driver"
    -L "${out}" -lpsu_driver ${static_libs} -L "${libdir}" -ltqrhost)
# As an installed plug-in would: the libraries come from the loader's path.
run(${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${out}:${libdir}" "${out}/check_driver")
expect("run_output;MATCHES;\ncheck_driver: ok\n$" "pkg-config build: ${run_output}")

message(STATUS "installed package builds and runs the example driver (CMake and pkg-config)")
