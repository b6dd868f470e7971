# Cross-compiling for 64-bit Arm with Debian's cross toolchain (crossbuild-essential-arm64)
# against the :arm64 packages of a multiarch system: the target's libraries and CMake
# files are under /usr/lib/aarch64-linux-gnu, its headers in /usr/include, shared with
# the build machine's. Used inside the cross-build root (packaging/cross/root).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for the target")

# The cross compiler brings a C library and a libstdc++ of its own (libc6-dev-arm64-cross,
# libstdc++-12-dev-arm64-cross), built once from the release's first sources and never
# updated with them, and searches them first. Headers, start files and libraries are
# taken from the :arm64 packages instead (libc6-dev, libstdc++-12-dev, libgcc-12-dev),
# which Debian's security updates reach like the build machine's own: the standard
# header directories are replaced by theirs, and -B puts their library directories
# ahead of the toolchain's.
set(_gcc_dir /usr/lib/gcc/aarch64-linux-gnu/12)
set(_c_includes -nostdinc -isystem ${_gcc_dir}/include -isystem /usr/include/aarch64-linux-gnu
    -isystem /usr/include)
set(_cxx_includes -isystem /usr/include/c++/12 -isystem /usr/include/aarch64-linux-gnu/c++/12
    -isystem /usr/include/c++/12/backward ${_c_includes})
list(JOIN _c_includes " " CMAKE_C_FLAGS_INIT)
list(JOIN _cxx_includes " " CMAKE_CXX_FLAGS_INIT)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-B${_gcc_dir}/ -B/usr/lib/aarch64-linux-gnu/")

# Programs are the build machine's; libraries, headers and packages' CMake files only
# the target's. The multiarch paths keep the two apart under the same root.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
