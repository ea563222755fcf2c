# CPython 3.9 for cloudsieve and the 3.9 builds of the host modules: pyenv's
# 3.9.18 (Debian ships no 3.9), found by scripts/python39.sh, which fails
# loudly when it is missing. A build of the deliverables alone
# (BRIM_OPTIONAL_PYENV) leaves those modules out instead and says so.
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/python39.sh
                OUTPUT_VARIABLE brim_py39_exe OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE brim_py39_rc ERROR_VARIABLE brim_py39_err)
# Seen by the folders beside this one (cloudsieve, the backend), hence cached.
set(BRIM_HAVE_PYTHON39 ON CACHE INTERNAL "CPython 3.9.18 found")
if(NOT brim_py39_rc EQUAL 0)
  if(NOT BRIM_OPTIONAL_PYENV)
    message(FATAL_ERROR "${brim_py39_err}")
  endif()
  set(BRIM_HAVE_PYTHON39 OFF CACHE INTERNAL "CPython 3.9.18 found")
  brim_left_out("cloudsieve, the 3.9 builds of _array and _math and pyzw_backend" "${brim_py39_err}")
  return()
endif()
set(BRIM_PY39_EXE ${brim_py39_exe} CACHE INTERNAL "CPython 3.9.18 interpreter")
execute_process(COMMAND ${BRIM_PY39_EXE} -c "import sysconfig; print(sysconfig.get_paths()['include']); print(sysconfig.get_config_var('EXT_SUFFIX'))"
                OUTPUT_VARIABLE brim_py39_info OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" brim_py39_info "${brim_py39_info}")
list(GET brim_py39_info 0 brim_py39_include)
list(GET brim_py39_info 1 brim_py39_suffix)
set(BRIM_PY39_SUFFIX ${brim_py39_suffix} CACHE INTERNAL "Extension suffix of CPython 3.9")
# The 3.9 modules side by side, apart from the 3.11 ones, so that each finds
# the others through its $ORIGIN run path.
set(BRIM_PY39_MODULE_DIR ${PROJECT_BINARY_DIR}/python39 CACHE INTERNAL "Output folder of the CPython 3.9 modules")
add_library(brim_python39 INTERFACE)
target_include_directories(brim_python39 SYSTEM INTERFACE ${brim_py39_include})

# What a test of a sanitized module needs in an interpreter that is not
# sanitized: the checkers' runtimes loaded first. The interpreter's own
# blocks are still live at exit, so leaks are not reported.
set(brim_python_sanitizer_env "")
if(BRIM_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so OUTPUT_VARIABLE asan_rt
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so OUTPUT_VARIABLE ubsan_rt
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(brim_python_sanitizer_env "LD_PRELOAD=${asan_rt} ${ubsan_rt}" ASAN_OPTIONS=detect_leaks=0
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
endif()
set(BRIM_PYTHON_SANITIZER_ENV "${brim_python_sanitizer_env}" CACHE INTERNAL
    "Test environment of sanitized Python modules")
