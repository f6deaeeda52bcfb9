# Helpers shared by every library target of the project.

# brix_warnings(<target>): the warning level every target of ours builds at.
function(brix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(BRIX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# brix_library(<name> <namespace-name>): a library built from every source of
# <dir>/src, with its public headers in <dir>/include, exported as brix::<name>.
function(brix_library name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/src/*.cpp)
  add_library(${name} ${sources})
  add_library(brix::${name} ALIAS ${name})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${dir}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${name} PUBLIC cxx_std_20)
  set_target_properties(${name} PROPERTIES EXPORT_NAME ${name} OUTPUT_NAME brix_${name})
  brix_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY BRIX_EXPORTED_TARGETS ${name})
endfunction()
