# Builds the front-end into web/dist: `npm ci` when node_modules is missing or
# older than the lockfile, then `npm run build`. Run at build time:
#   cmake -DWEB=<web dir> -DNPM=<npm> -DSTAMP=<file> -P build_web.cmake
set(modules_stamp "${WEB}/node_modules/.package-lock.json")
set(need_ci FALSE)
if(NOT EXISTS "${modules_stamp}")
  set(need_ci TRUE)
elseif("${WEB}/package-lock.json" IS_NEWER_THAN "${modules_stamp}")
  set(need_ci TRUE)
endif()
if(need_ci)
  message(STATUS "web: npm ci")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
                  WORKING_DIRECTORY "${WEB}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "web: npm ci failed (${rc})")
  endif()
endif()
message(STATUS "web: npm run build")
execute_process(COMMAND "${NPM}" run build WORKING_DIRECTORY "${WEB}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "web: npm run build failed (${rc})")
endif()
file(TOUCH "${STAMP}")
