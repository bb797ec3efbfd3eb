# Install rules for driver authors.
#
# Components:
#   runtime  the shared library with its SONAME link (libtqrdevice.so.1)
#   devel    headers, the unversioned link, the CMake package, pkg-config
#   host     the host stand-ins (libtqrhost, HttpTool.h) for test hosts
#
# Headers go to <includedir>/tqrdevice, so that both <TQRDevice/X.h> and the
# controller's <TQRController.h> resolve through one include directory.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TQR_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/tqrdevice)
set(TQR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/tqrdevice)

target_include_directories(tqrdevice PUBLIC $<INSTALL_INTERFACE:${TQR_INSTALL_INCLUDEDIR}>)
target_include_directories(tqrhost PUBLIC $<INSTALL_INTERFACE:${TQR_INSTALL_INCLUDEDIR}>)

install(TARGETS tqrdevice EXPORT tqrdeviceTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT devel
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT devel
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/TQRDevice ${CMAKE_CURRENT_SOURCE_DIR}/TQRSPProcessor
  DESTINATION ${TQR_INSTALL_INCLUDEDIR} COMPONENT devel
  FILES_MATCHING PATTERN "*.h"
  # The library's own internal headers are not part of the interface.
  PATTERN "internal" EXCLUDE)
# The public headers include the controller's declaration.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/host/TQRController.h
  DESTINATION ${TQR_INSTALL_INCLUDEDIR} COMPONENT devel)

install(EXPORT tqrdeviceTargets NAMESPACE tqrdevice::
  FILE tqrdeviceTargets.cmake DESTINATION ${TQR_INSTALL_CMAKEDIR} COMPONENT devel)

install(TARGETS tqrhost EXPORT tqrdeviceHostTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT host
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT host
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/host/HttpTool.h
  DESTINATION ${TQR_INSTALL_INCLUDEDIR} COMPONENT host)
install(EXPORT tqrdeviceHostTargets NAMESPACE tqrdevice::
  FILE tqrdeviceHostTargets.cmake DESTINATION ${TQR_INSTALL_CMAKEDIR} COMPONENT host)

# The package has to find JsonCpp the way this build did.
if(TQR_JSONCPP STREQUAL "PkgConfig::JSONCPP")
  set(TQR_JSONCPP_VIA_PKGCONFIG ON)
else()
  set(TQR_JSONCPP_VIA_PKGCONFIG OFF)
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tqrdeviceConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tqrdeviceConfig.cmake
  INSTALL_DESTINATION ${TQR_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tqrdeviceConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tqrdeviceConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/tqrdeviceConfigVersion.cmake
  DESTINATION ${TQR_INSTALL_CMAKEDIR} COMPONENT devel)

# pkg-config. The prefix is written when installing, so that
# `cmake --install --prefix P` gives a file that points into P.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(TQR_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(TQR_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${TQR_INSTALL_INCLUDEDIR}")
  set(TQR_PC_INCLUDEDIR "${TQR_INSTALL_INCLUDEDIR}")
else()
  set(TQR_PC_INCLUDEDIR "\${prefix}/${TQR_INSTALL_INCLUDEDIR}")
endif()
# Kept as a placeholder for the second, install-time substitution.
set(TQR_PC_PREFIX "@TQR_PC_PREFIX@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tqrdevice.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tqrdevice.pc.in @ONLY)
install(CODE "
set(TQR_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/tqrdevice.pc.in\" \"${CMAKE_CURRENT_BINARY_DIR}/tqrdevice.pc\" @ONLY)
" COMPONENT devel)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tqrdevice.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT devel)
