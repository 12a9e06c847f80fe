# What `cmake --install` gives: both libraries, their headers, a CMake package and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(sarnparser_lite sarnosal PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
set_target_properties(sarnparser_lite PROPERTIES EXPORT_NAME sarnparser INSTALL_RPATH $ORIGIN)
target_compile_features(sarnparser_lite INTERFACE cxx_std_17)

install(TARGETS sarnparser_lite sarnosal EXPORT sarnparser INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/sarnparser TYPE INCLUDE)
install(FILES platform/inc/sarnosal.h TYPE INCLUDE)

set(package_folder ${CMAKE_INSTALL_LIBDIR}/cmake/sarnparser)
install(EXPORT sarnparser NAMESPACE sarnparser:: FILE sarnparserConfig.cmake DESTINATION ${package_folder})
write_basic_package_version_file(sarnparserConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/sarnparserConfigVersion.cmake DESTINATION ${package_folder})

# Its paths are relative to the file, so that `--prefix` at install time works.
file(RELATIVE_PATH pc_to_includes ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(cmake/sarnparser.pc.in sarnparser.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/sarnparser.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
