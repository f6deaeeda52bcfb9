# SPDX-License-Identifier: Apache-2.0
# Fails unless the CHANGELOG's top entry names the version the build
# reports, in its pkg-config file too: the packages and pkg-config say
# that version, so the CHANGELOG may not call it unreleased or another.
#   cmake -DCHANGELOG=<file> -DVERSION=<x.y.z> -DPC_FILE=<brix.pc> -P CheckChangelog.cmake
file(STRINGS "${CHANGELOG}" headings REGEX "^## ")
list(GET headings 0 top)
# The version, and the date once it is released: "## 1.2.1 (2027-01-04)".
string(REPLACE "." "\\." version_pattern "${VERSION}")
if(NOT top MATCHES "^## ${version_pattern}( \\([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\\))?$")
  message(FATAL_ERROR "The CHANGELOG's top entry is \"${top}\"; the build reports ${VERSION}: "
                      "make the entry \"## ${VERSION}\" or change the version in include/brix/Version.h")
endif()
file(STRINGS "${PC_FILE}" pc_version REGEX "^Version: ")
if(NOT pc_version STREQUAL "Version: ${VERSION}")
  message(FATAL_ERROR "${PC_FILE} says \"${pc_version}\", not ${VERSION}")
endif()
message(STATUS "CHANGELOG and build agree: ${VERSION}")
