# SPDX-License-Identifier: Apache-2.0
# pkg-config files, one per library: brix.pc pulls the four platform layers
# in (their flags, and their libraries after libbrix, in the order a static
# link needs), so `pkg-config --cflags --libs brix` is all a build needs;
# add --static for the static libraries.

if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(brix_pc_libdir_abs "${CMAKE_INSTALL_LIBDIR}")
else()
  set(brix_pc_libdir_abs "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
endif()
set(brix_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# The paths inside the files are relative to the file (${pcfiledir}), so the
# installed tree may be moved or installed with --prefix.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(brix_pc_to_prefix "")
  set(brix_pc_includedir "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
  set(brix_pc_libdir "${brix_pc_libdir_abs}")
else()
  file(RELATIVE_PATH brix_pc_to_prefix "/root/${brix_pc_dir}" "/root")
  string(REGEX REPLACE "/$" "" brix_pc_to_prefix "${brix_pc_to_prefix}")
  set(brix_pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  set(brix_pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()

# brix_pkg_config(<module> <library> <requires> <cflags> <description>
#                 [<private libraries>])
function(brix_pkg_config module library requires cflags description)
  set(brix_pc_libs_private "")
  if(ARGC GREATER 5)
    set(brix_pc_libs_private " ${ARGV5}")
  endif()
  set(brix_pc_name ${module})
  set(brix_pc_library ${library})
  set(brix_pc_requires "${requires}")
  set(brix_pc_cflags "${cflags}")
  set(brix_pc_description "${description}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/brix.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${module}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${module}.pc DESTINATION ${brix_pc_dir}
    COMPONENT dev)
endfunction()

brix_pkg_config(brix-vesk brix_vesk "" "-I\${includedir}"
  "Tracing of the brix platform: trace records and fatal reports")
brix_pkg_config(brix-wirro brix_wirro "brix-vesk = ${PROJECT_VERSION}" "-I\${includedir}"
  "IPC of the brix platform: byte streams, connections, the socket transport"
  # TLS, for a static link (the shared library brings its own).
  "-lssl -lcrypto")
brix_pkg_config(brix-plenum brix_plenum "brix-wirro = ${PROJECT_VERSION}" "-I\${includedir}"
  "Colour-management enumerations of the brix platform")
brix_pkg_config(brix-facet brix_facet "brix-wirro = ${PROJECT_VERSION}" "-I\${includedir}"
  "Text layout record of the brix platform")
# The binding's headers need C++20 (concepts).
brix_pkg_config(brix brix
  "brix-plenum = ${PROJECT_VERSION}, brix-facet = ${PROJECT_VERSION}, brix-wirro = ${PROJECT_VERSION}, brix-vesk = ${PROJECT_VERSION}"
  "-std=c++20 -I\${includedir}"
  "Binding library of the distributed RIP's remote interface (interface version 1.2.0)")
