# Installs the printer as a reusable package: headers plus blurt::blurt.
# A consumer needs only what the installed headers include (a C++20
# compiler and the Boost headers); utf8proc is inside libstrfmt.a.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS textbase reflect strfmt timepoint blurt EXPORT blurtTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY textbase/include/ reflect/include/ strfmt/include/ timepoint/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The printer's internal header is for its own sources and tests only.
install(DIRECTORY blurt/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  PATTERN internal EXCLUDE)
install(EXPORT blurtTargets NAMESPACE blurt::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/blurt)
configure_package_config_file(cmake/blurtConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/blurtConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/blurt)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/blurtConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/blurtConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/blurtConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/blurt)
