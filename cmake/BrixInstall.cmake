# Install rules and the CMake package: find_package(brix CONFIG) gives the
# brix:: targets.
include(CMakePackageConfigHelpers)

get_property(brix_targets GLOBAL PROPERTY BRIX_EXPORTED_TARGETS)
install(TARGETS ${brix_targets} EXPORT brixTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The public headers only: each library's include tree holds nothing else.
# Internal headers live beside the sources (wirro/src, src/detail) and reach
# the project's own tests and tools through wirro_internal and brix_internal.
foreach(dir vesk/include wirro/include plenum/include facet/include include)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    FILES_MATCHING PATTERN "*.h")
endforeach()

set(brix_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/brix)
install(EXPORT brixTargets NAMESPACE brix:: DESTINATION ${brix_cmake_dir})
export(EXPORT brixTargets NAMESPACE brix:: FILE ${PROJECT_BINARY_DIR}/brixTargets.cmake)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/brix-config.cmake.in
  ${PROJECT_BINARY_DIR}/brix-config.cmake INSTALL_DESTINATION ${brix_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/brix-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/brix-config.cmake ${PROJECT_BINARY_DIR}/brix-config-version.cmake
  DESTINATION ${brix_cmake_dir})
