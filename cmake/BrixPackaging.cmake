# SPDX-License-Identifier: Apache-2.0
# Debian packages, made by CPack from a shared build installed to /usr:
#   libbrix1      the shared libraries (named for their soname, libbrix.so.1)
#   libbrix-dev   headers, the links libbrix*.so, static libraries, the CMake
#                 and pkg-config files, the API reference and the examples
#   brix-tools    brix-inspect
# The static libraries come from a second, static build of the same sources,
# named by BRIX_PACKAGE_STATIC_BUILD. tests/package/deb.sh makes both builds
# and the packages:
#   cmake --build <shared build> && cmake --build <static build>
#   cpack -G DEB --config <shared build>/CPackConfig.cmake
set(BRIX_PACKAGE_STATIC_BUILD "" CACHE PATH
  "A static build of these sources whose libraries the development package holds too")

set(CPACK_PACKAGE_NAME brix)
set(CPACK_PACKAGE_VENDOR "The brix authors")
set(CPACK_PACKAGE_CONTACT "brix maintainers <maintainers@brix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Binding library of the distributed RIP's remote interface (interface version 1.2.0)")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_FILE_NAME brix-${PROJECT_VERSION})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://brix.invalid")
# dpkg-shlibdeps finds what the binaries load (libc, libstdc++, OpenSSL's
# libssl3); the headers-only Asio needs nothing at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_COMPONENTS_ALL runtime dev tools)

# The static build's archives go into the development package beside the
# links to the shared libraries, as Debian's -dev packages hold both. Each
# lies in the static build where the library's shared one lies in this.
if(BRIX_PACKAGE_STATIC_BUILD AND BUILD_SHARED_LIBS)
  foreach(target IN LISTS brix_targets)
    get_target_property(brix_output ${target} OUTPUT_NAME)
    get_target_property(brix_target_dir ${target} BINARY_DIR)
    file(RELATIVE_PATH brix_target_dir ${PROJECT_BINARY_DIR} ${brix_target_dir})
    install(FILES ${BRIX_PACKAGE_STATIC_BUILD}/${brix_target_dir}/lib${brix_output}.a
      DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev EXCLUDE_FROM_ALL)
  endforeach()
endif()

set(brix_soversion ${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libbrix${brix_soversion})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The shlibs file tells dpkg-shlibdeps of programs built on the libraries
# which package they need; the trigger has the loader's cache updated (by
# libc-bin) without a maintainer script, so the packages also install into
# a root with no shell in it.
set(brix_control ${PROJECT_BINARY_DIR}/debian-control)
set(brix_shlibs "")
foreach(library brix brix_vesk brix_wirro brix_plenum brix_facet)
  string(APPEND brix_shlibs "lib${library} ${brix_soversion} libbrix${brix_soversion} (>= ${PROJECT_VERSION})\n")
endforeach()
file(WRITE ${brix_control}/shlibs "${brix_shlibs}")
file(WRITE ${brix_control}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${brix_control}/shlibs ${brix_control}/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "shared libraries (libbrix.so.${brix_soversion} and its platform layers)")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libbrix-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The static IPC library links OpenSSL; the headers need a C++20 compiler.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "libbrix${brix_soversion} (= ${PROJECT_VERSION}), libssl-dev (>= 3)")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "development files: headers, static libraries, CMake and pkg-config files, API reference")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME brix-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "brix-inspect, which shows captures and messages")

include(CPack)
