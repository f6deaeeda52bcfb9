# SPDX-License-Identifier: Apache-2.0
# Install rules and the CMake package: find_package(brix CONFIG) gives the
# brix:: targets.
include(CMakePackageConfigHelpers)

get_property(brix_targets GLOBAL PROPERTY BRIX_EXPORTED_TARGETS)
# Components, for the Debian packages (cmake/BrixPackaging.cmake): runtime
# (the shared libraries), dev (what a build needs, the static libraries
# too) and tools (brix-inspect).
install(TARGETS ${brix_targets} EXPORT brixTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# The public headers only: each library's include tree holds nothing else.
# Internal headers live beside the sources (wirro/src, src/detail) and reach
# the project's own tests and tools through wirro_internal and brix_internal.
foreach(dir vesk/include wirro/include plenum/include facet/include include)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT dev FILES_MATCHING PATTERN "*.h")
endforeach()

set(brix_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/brix)
install(EXPORT brixTargets NAMESPACE brix:: DESTINATION ${brix_cmake_dir} COMPONENT dev)
export(EXPORT brixTargets NAMESPACE brix:: FILE ${PROJECT_BINARY_DIR}/brixTargets.cmake)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/brix-config.cmake.in
  ${PROJECT_BINARY_DIR}/brix-config.cmake INSTALL_DESTINATION ${brix_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/brix-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/brix-config.cmake ${PROJECT_BINARY_DIR}/brix-config-version.cmake
  DESTINATION ${brix_cmake_dir} COMPONENT dev)

# The documents, the examples and the API reference, in share/doc/brix.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/NOTICE
  ${PROJECT_SOURCE_DIR}/docs/capture-format.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  COMPONENT dev FILES_MATCHING PATTERN "*.cpp" PATTERN "*.h" PATTERN "*.sh" PATTERN "*.py"
  PATTERN "CMakeLists.txt")
if(TARGET docs AND BRIX_INSTALL_DOCS)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/docs/html/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/html
    COMPONENT dev)
endif()
