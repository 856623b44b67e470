# Initial cache for the AddressSanitizer + UndefinedBehaviorSanitizer build
# (build-asan/, see scripts/sanitize.sh): every test executable and the server
# itself, so the process tests run the instrumented binary too.
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "")
# -O1 keeps the build and the runs quick; -g1 is enough for file:line in reports.
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1" CACHE STRING "")
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1" CACHE STRING "")
set(CMAKE_CXX_FLAGS "-fsanitize=address,undefined -fno-omit-frame-pointer" CACHE STRING "")
set(CMAKE_C_FLAGS "-fsanitize=address,undefined -fno-omit-frame-pointer" CACHE STRING "")
set(CMAKE_EXE_LINKER_FLAGS "-fsanitize=address,undefined" CACHE STRING "")
# The front-end is built once by the main build; this one embeds web/dist as it is.
set(FABLOR_WEB OFF CACHE BOOL "")
