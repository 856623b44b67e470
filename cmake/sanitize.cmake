# Initial cache of the sanitizer builds (scripts/sanitize.sh), given the
# sanitizers on the command line before this file:
#   -DFABLOR_SANITIZE=address,undefined   build-asan/: every test executable and the server
#                                         itself, so the process tests run it instrumented
#   -DFABLOR_SANITIZE=thread              build-tsan/: the concurrency tests
if(NOT FABLOR_SANITIZE)
  message(FATAL_ERROR "set FABLOR_SANITIZE (address,undefined or thread) before -C")
endif()
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "")
# -O1 keeps the build and the runs quick; -g1 is enough for file:line in reports.
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1" CACHE STRING "")
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1" CACHE STRING "")
set(_fablor_flags "-fsanitize=${FABLOR_SANITIZE}")
if(FABLOR_SANITIZE MATCHES "address")
  # Whole stacks in AddressSanitizer's reports.
  string(APPEND _fablor_flags " -fno-omit-frame-pointer")
endif()
set(CMAKE_CXX_FLAGS "${_fablor_flags}" CACHE STRING "")
set(CMAKE_C_FLAGS "${_fablor_flags}" CACHE STRING "")
set(CMAKE_EXE_LINKER_FLAGS "-fsanitize=${FABLOR_SANITIZE}" CACHE STRING "")
# The front-end is built once by the main build; these embed web/dist as it is.
set(FABLOR_WEB OFF CACHE BOOL "")
