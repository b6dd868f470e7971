# The static build: one binary for any Linux. glibc, libstdc++ and the lookup's
# libraries (a minimal libcurl, OpenSSL, nghttp2, zlib) are linked in, as a static
# position-independent executable, so that the kernel still places it at a random
# address. libcurl is built from Debian's curl source by scripts/static-curl, for the
# architecture YUNTAI_DEBIAN_ARCH with the toolchain file this build was given.

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE _build_arch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(YUNTAI_DEBIAN_ARCH "${_build_arch}" CACHE STRING
    "Debian name of the architecture the static binary is built for")
set(YUNTAI_CURL_PREFIX "" CACHE PATH
    "Where a minimal static libcurl is installed; empty: scripts/static-curl builds one")

if(YUNTAI_CURL_PREFIX STREQUAL "")
  set(_curl_command ${PROJECT_SOURCE_DIR}/scripts/static-curl --arch ${YUNTAI_DEBIAN_ARCH})
  if(CMAKE_TOOLCHAIN_FILE)
    list(APPEND _curl_command --toolchain ${CMAKE_TOOLCHAIN_FILE})
  endif()
  execute_process(COMMAND ${_curl_command} OUTPUT_VARIABLE _curl_output
                  RESULT_VARIABLE _curl_status COMMAND_ECHO STDOUT)
  if(NOT _curl_status EQUAL 0)
    message(FATAL_ERROR "scripts/static-curl failed (${_curl_status})")
  endif()
  string(STRIP "${_curl_output}" _curl_output)
  string(REGEX REPLACE ".*\n" "" _curl_prefix "${_curl_output}")
else()
  set(_curl_prefix ${YUNTAI_CURL_PREFIX})
endif()

set(OPENSSL_USE_STATIC_LIBS ON)
set(ZLIB_USE_STATIC_LIBS ON)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL CONFIG REQUIRED PATHS ${_curl_prefix} NO_DEFAULT_PATH)

# Every object of a static-pie program must be position-independent.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fPIE)
add_link_options(-static-pie)
# For the few places that differ: the tests of what only a dynamic build can do.
add_compile_definitions(YUNTAI_STATIC)

# The Debian version of `package` for the target architecture, or "unknown".
function(_yuntai_debian_version package out)
  execute_process(COMMAND dpkg-query -W -f=\${Version} ${package}:${YUNTAI_DEBIAN_ARCH}
                  OUTPUT_VARIABLE version RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR version STREQUAL "")
    set(version unknown)
  endif()
  set(${out} ${version} PARENT_SCOPE)
endfunction()

file(STRINGS ${_curl_prefix}/debian-version _curl_debian LIMIT_COUNT 1)
_yuntai_debian_version(libssl-dev _openssl_debian)
_yuntai_debian_version(libnghttp2-dev _nghttp2_debian)
_yuntai_debian_version(zlib1g-dev _zlib_debian)
_yuntai_debian_version(libc6-dev _glibc_debian)
string(REGEX REPLACE "-[^-]*$" "" _nghttp2_upstream ${_nghttp2_debian})
string(REGEX REPLACE "-[^-]*$" "" _glibc_upstream ${_glibc_debian})
string(JOIN "\\n" YUNTAI_BUILT_VERSIONS
  "curl ${CURL_VERSION} (Debian source ${_curl_debian})"
  "OpenSSL ${OPENSSL_VERSION} (Debian libssl-dev ${_openssl_debian})"
  "nghttp2 ${_nghttp2_upstream} (Debian libnghttp2-dev ${_nghttp2_debian})"
  "zlib ${ZLIB_VERSION_STRING} (Debian zlib1g-dev ${_zlib_debian})"
  "glibc ${_glibc_upstream} (Debian libc6-dev ${_glibc_debian})"
  "libstdc++ ${CMAKE_CXX_COMPILER_VERSION} (${CMAKE_CXX_COMPILER_ID})"
  "architecture ${YUNTAI_DEBIAN_ARCH}\\n")
configure_file(${CMAKE_CURRENT_LIST_DIR}/built_versions.cpp.in
               ${PROJECT_BINARY_DIR}/built_versions.cpp @ONLY)

# Links the version record into `target`.
function(yuntai_add_built_versions target)
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/built_versions.cpp)
endfunction()

# A security update of a library changes its archive: the record is written afresh.
foreach(_archive libc.a libssl.a libcrypto.a libnghttp2.a libz.a)
  find_library(YUNTAI_ARCHIVE_${_archive} NAMES ${_archive})
  if(YUNTAI_ARCHIVE_${_archive})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${YUNTAI_ARCHIVE_${_archive}})
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_curl_prefix}/debian-version)
