# libjpeg-turbo for the cross build, from Debian's source package unpacked in
# build/deps/libjpeg-turbo: its own CMake build (no SIMD, static library
# only) runs as an external project with the same toolchain. Sets
# BRIM_JPEG_TARGET, or leaves it empty when the sources are absent.
set(BRIM_JPEG_SOURCE_DIR "${PROJECT_SOURCE_DIR}/build/deps/libjpeg-turbo"
    CACHE PATH "Unpacked libjpeg-turbo source package for cross builds")
if(NOT EXISTS "${BRIM_JPEG_SOURCE_DIR}/jpeglib.h")
  message(STATUS "libjpeg-turbo sources not found in ${BRIM_JPEG_SOURCE_DIR}: "
                 "building without JPEG (scripts/install-deps.sh windows-src fetches them)")
  return()
endif()
include(ExternalProject)
# Only the static library is built and nothing is installed: the archive and
# the generated jconfig.h stay in the build folder, the other headers in the
# sources.
set(brim_jpeg_build ${PROJECT_BINARY_DIR}/libjpeg-turbo)
ExternalProject_Add(brim_jpeg_build
  SOURCE_DIR ${BRIM_JPEG_SOURCE_DIR}
  BINARY_DIR ${brim_jpeg_build}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release -DENABLE_SHARED=OFF
             -DCMAKE_INSTALL_PREFIX=${brim_jpeg_build}/not-installed
             -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
             -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target jpeg-static
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${brim_jpeg_build}/libjpeg.a)
add_library(brim_jpeg STATIC IMPORTED)
set_target_properties(brim_jpeg PROPERTIES IMPORTED_LOCATION ${brim_jpeg_build}/libjpeg.a
                      INTERFACE_INCLUDE_DIRECTORIES "${BRIM_JPEG_SOURCE_DIR};${brim_jpeg_build}")
add_dependencies(brim_jpeg brim_jpeg_build)
set(BRIM_JPEG_TARGET brim_jpeg)
