# One CTest test per GoogleTest suite of a test executable: every test of the suite
# runs in one process (--gtest_filter=SUITE.*). A process of its own for every test
# cost more than most tests do (loading FFmpeg's and Mesa's libraries, the GL
# context, the sanitizers' start and leak check), several times over under the
# sanitizers.
#
# zav_add_test_suites(TARGET TIMEOUT SECONDS PER_TEST SECONDS [WORKING_DIRECTORY DIR])
#   After TARGET is built, lists its suites (zavListSuites.cmake) into a file CTest
#   includes. A suite may take TIMEOUT plus PER_TEST for each of its tests.
set(ZAV_LIST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/zavListSuites.cmake)

function(zav_add_test_suites target)
  cmake_parse_arguments(arg "" "TIMEOUT;PER_TEST;WORKING_DIRECTORY" "" ${ARGN})
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  add_custom_command(
    TARGET ${target} POST_BUILD
    BYPRODUCTS ${list_file}
    COMMAND ${CMAKE_COMMAND} -D EXECUTABLE=$<TARGET_FILE:${target}> -D OUTPUT=${list_file}
            -D WORKING_DIRECTORY=${arg_WORKING_DIRECTORY} -D TIMEOUT=${arg_TIMEOUT} -D PER_TEST=${arg_PER_TEST}
            -P ${ZAV_LIST_SUITES_SCRIPT}
    VERBATIM)
  file(WRITE ${include_file}
       "if(EXISTS \"${list_file}\")\n"
       "  include(\"${list_file}\")\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
