# libzstd for the cross build, from Debian's source package unpacked in
# build/deps/libzstd: its own CMake build (static library only, no programs,
# no threads of its own) runs as an external project with the same
# toolchain. Sets BRIM_ZSTD_TARGET, or leaves it empty when the sources are
# absent.
set(BRIM_ZSTD_SOURCE_DIR "${PROJECT_SOURCE_DIR}/build/deps/libzstd"
    CACHE PATH "Unpacked libzstd source package for cross builds")
if(NOT EXISTS "${BRIM_ZSTD_SOURCE_DIR}/lib/zstd.h")
  message(STATUS "libzstd sources not found in ${BRIM_ZSTD_SOURCE_DIR}: "
                 "zstd .blend files are refused (scripts/install-deps.sh windows-src fetches them)")
  return()
endif()
include(ExternalProject)
set(brim_zstd_build ${PROJECT_BINARY_DIR}/libzstd)
ExternalProject_Add(brim_zstd_build
  SOURCE_DIR ${BRIM_ZSTD_SOURCE_DIR}/build/cmake
  BINARY_DIR ${brim_zstd_build}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_INSTALL_PREFIX=${brim_zstd_build}/not-installed
             -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF
             -DZSTD_BUILD_CONTRIB=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=OFF
             -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target libzstd_static
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${brim_zstd_build}/lib/libzstd.a)
add_library(brim_zstd STATIC IMPORTED)
set_target_properties(brim_zstd PROPERTIES IMPORTED_LOCATION ${brim_zstd_build}/lib/libzstd.a
                      INTERFACE_INCLUDE_DIRECTORIES "${BRIM_ZSTD_SOURCE_DIR}/lib")
add_dependencies(brim_zstd brim_zstd_build)
set(BRIM_ZSTD_TARGET brim_zstd)
