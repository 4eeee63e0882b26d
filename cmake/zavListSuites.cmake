# cmake -D EXECUTABLE=... -D OUTPUT=... -D WORKING_DIRECTORY=... -D TIMEOUT=... -D PER_TEST=...
#       -P zavListSuites.cmake
# Writes to OUTPUT one CTest test per GoogleTest suite of EXECUTABLE, named after the
# suite, that runs the suite's tests in one process. Suites and tests named DISABLED_
# are left out, as GoogleTest leaves them out of a run.
foreach(var EXECUTABLE OUTPUT WORKING_DIRECTORY TIMEOUT PER_TEST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "zavListSuites.cmake: ${var} is not set")
  endif()
endforeach()

# The listing checks no leaks: it is not a test run.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${EXECUTABLE} --gtest_list_tests
  WORKING_DIRECTORY ${WORKING_DIRECTORY}
  TIMEOUT 120
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot list the tests of ${EXECUTABLE} (${result}):\n${listing}${errors}")
endif()

# Lines "Suite." (or "Prefix/Suite.  # TypeParam = ...") open a suite; indented lines
# are its tests.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #]+)\\.( +#.*)?$")
    set(suite ${CMAKE_MATCH_1})
    if(suite MATCHES "^DISABLED_")
      set(suite "")
    else()
      list(APPEND suites ${suite})
      set(count_${suite} 0)
    endif()
  elseif(suite AND line MATCHES "^  ([^ ]+)")
    if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
      math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
  endif()
endforeach()

set(script "")
foreach(suite IN LISTS suites)
  if(count_${suite} EQUAL 0)
    continue()
  endif()
  math(EXPR timeout "${TIMEOUT} + ${PER_TEST} * ${count_${suite}}")
  string(APPEND script
         "add_test([==[${suite}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
         "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
         " TIMEOUT ${timeout})\n")
endforeach()
file(WRITE ${OUTPUT} "${script}")
