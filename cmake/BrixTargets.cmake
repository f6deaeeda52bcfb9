# SPDX-License-Identifier: Apache-2.0
# Helpers shared by every library target of the project.

# brix_warnings(<target>): the warning level every target of ours builds at.
function(brix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  # clang checks the locks' annotations (wirro/detail/ThreadAnnotations.h).
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
  if(BRIX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# brix_add_library(<name> SOURCES ... INCLUDE <dir> [PRIVATE_INCLUDE <dir>]
#                  [DEPENDS <library>...] [LINK <other>...])
#
# Makes three targets from one compilation of the sources:
# - <name>_objects, the objects, compiled with every symbol hidden but what
#   the public headers mark for export (<LAYER>_EXPORT);
# - <name> (brix::<name>), the library users link, static or shared as
#   BUILD_SHARED_LIBS says, exported and installed;
# - <name>_internal, for the project's own tests, benchmarks and tools that
#   call functions the library does not export or include its internal
#   headers (named from PRIVATE_INCLUDE, e.g. "socket/Wire.h"). In a shared
#   build it is a static library of the same objects that links the
#   _internal libraries of its DEPENDS, so that a program linking it holds
#   every layer exactly once; in a static build it is <name> with the
#   internal headers. Neither installed nor exported.
# A program that links both a shared library and an _internal one would
# hold two copies of a layer's process-wide state; CMake refuses to
# generate such a program (the BRIX_LIBRARY_COPY property below).
function(brix_add_library name)
  cmake_parse_arguments(arg "" "INCLUDE;PRIVATE_INCLUDE" "SOURCES;DEPENDS;LINK" ${ARGN})

  add_library(${name}_objects OBJECT ${arg_SOURCES})
  target_include_directories(${name}_objects PUBLIC $<BUILD_INTERFACE:${arg_INCLUDE}>)
  if(arg_PRIVATE_INCLUDE)
    target_include_directories(${name}_objects PRIVATE ${arg_PRIVATE_INCLUDE})
  endif()
  target_compile_features(${name}_objects PUBLIC cxx_std_20)
  foreach(dependency IN LISTS arg_DEPENDS)
    target_link_libraries(${name}_objects PUBLIC ${dependency}_objects)
  endforeach()
  target_link_libraries(${name}_objects PUBLIC ${arg_LINK})
  set_target_properties(${name}_objects PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON POSITION_INDEPENDENT_CODE ON)
  brix_warnings(${name}_objects)

  if(name STREQUAL "brix")
    set(output_name brix)
  else()
    set(output_name brix_${name})
  endif()
  add_library(${name} $<TARGET_OBJECTS:${name}_objects>)
  add_library(brix::${name} ALIAS ${name})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${arg_INCLUDE}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_link_libraries(${name} PUBLIC ${arg_DEPENDS} ${arg_LINK})
  # The libraries find each other where they are installed, wherever that
  # is; the soname carries the major version, which changes when the
  # binary interface does.
  set_target_properties(${name} PROPERTIES
    EXPORT_NAME ${name} OUTPUT_NAME ${output_name} LINKER_LANGUAGE CXX
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    # Only the project's own namespaces leave the library (exports.map).
    target_link_options(${name} PRIVATE LINKER:--enable-new-dtags LINKER:--no-undefined
      LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/exports.map)
  endif()
  set_property(GLOBAL APPEND PROPERTY BRIX_EXPORTED_TARGETS ${name})

  if(type STREQUAL "SHARED_LIBRARY")
    add_library(${name}_internal STATIC $<TARGET_OBJECTS:${name}_objects>)
    target_include_directories(${name}_internal PUBLIC ${arg_INCLUDE} ${arg_PRIVATE_INCLUDE})
    target_compile_features(${name}_internal PUBLIC cxx_std_20)
    foreach(dependency IN LISTS arg_DEPENDS)
      target_link_libraries(${name}_internal PUBLIC ${dependency}_internal)
    endforeach()
    target_link_libraries(${name}_internal PUBLIC ${arg_LINK})
    set_target_properties(${name}_internal PROPERTIES LINKER_LANGUAGE CXX
      OUTPUT_NAME ${output_name}_internal
      INTERFACE_BRIX_LIBRARY_COPY internal COMPATIBLE_INTERFACE_STRING BRIX_LIBRARY_COPY)
    set_target_properties(${name} PROPERTIES
      INTERFACE_BRIX_LIBRARY_COPY shared COMPATIBLE_INTERFACE_STRING BRIX_LIBRARY_COPY)
  else()
    add_library(${name}_internal INTERFACE)
    target_include_directories(${name}_internal INTERFACE ${arg_PRIVATE_INCLUDE})
    target_link_libraries(${name}_internal INTERFACE ${name})
    foreach(dependency IN LISTS arg_DEPENDS)
      target_link_libraries(${name}_internal INTERFACE ${dependency}_internal)
    endforeach()
  endif()
endfunction()

# brix_library(<name> <dir> [DEPENDS ...] [LINK ...]): a platform layer built
# from every source of <dir>/src, with its public headers in <dir>/include
# and its internal ones in <dir>/src.
function(brix_library name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/src/*.cpp)
  brix_add_library(${name} SOURCES ${sources} INCLUDE ${dir}/include PRIVATE_INCLUDE ${dir}/src
                   ${ARGN})
endfunction()
