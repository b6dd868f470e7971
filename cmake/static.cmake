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

# The version the record names: the one given (scripts/package gives it), else the
# checkout's (cmake/release-version), found again at each configure, which a new commit
# brings about.
set(YUNTAI_RELEASE_VERSION "" CACHE STRING
    "The version the static binary's record names; empty: the checkout's")
if(YUNTAI_RELEASE_VERSION STREQUAL "")
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/release-version ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE _release_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} rev-parse --absolute-git-dir
                  OUTPUT_VARIABLE _git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} symbolic-ref -q HEAD
                  OUTPUT_VARIABLE _git_branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} rev-parse --git-common-dir
                  OUTPUT_VARIABLE _git_common OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  foreach(_head ${_git_dir}/HEAD ${_git_common}/${_git_branch} ${_git_common}/packed-refs)
    if(EXISTS ${_head})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_head})
    endif()
  endforeach()
else()
  set(_release_version ${YUNTAI_RELEASE_VERSION})
endif()

# What the link takes from the system, as the compiler finds it with the link's own
# options, and the package owning each file; an archive older than apt's candidate
# stops the build here.
set(YUNTAI_LINKED_ARCHIVES libc.a rcrt1.o libstdc++.a libgcc.a libgcc_eh.a libssl.a
    libcrypto.a libnghttp2.a libz.a)
separate_arguments(_link_options UNIX_COMMAND "${CMAKE_EXE_LINKER_FLAGS} -static-pie")
execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/linked-archives ${CMAKE_CXX_COMPILER}
                        ${_link_options} -- ${YUNTAI_LINKED_ARCHIVES}
                OUTPUT_VARIABLE _linked ERROR_VARIABLE _linked_error
                RESULT_VARIABLE _linked_status OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _linked_status EQUAL 0)
  message(FATAL_ERROR "${_linked_error}")
endif()
string(REGEX MATCHALL ", /[^\n]+" _linked_paths "${_linked}")
string(REPLACE "\n" "\\n" _linked "${_linked}")

file(STRINGS ${_curl_prefix}/debian-version _curl_debian LIMIT_COUNT 1)
string(JOIN "\\n" YUNTAI_BUILT_VERSIONS
  "yuntai-agent ${_release_version}"
  "architecture ${YUNTAI_DEBIAN_ARCH}"
  "libcurl.a: curl ${CURL_VERSION}, built here from Debian source curl ${_curl_debian}"
  "${_linked}\\n")
configure_file(${CMAKE_CURRENT_LIST_DIR}/built_versions.cpp.in
               ${PROJECT_BINARY_DIR}/built_versions.cpp @ONLY)

# Links the version record into `target`.
function(yuntai_add_built_versions target)
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/built_versions.cpp)
endfunction()

# A security update of a library changes its archive: the record is written afresh.
foreach(_path ${_linked_paths})
  string(SUBSTRING "${_path}" 2 -1 _path)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_path})
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_curl_prefix}/debian-version)
