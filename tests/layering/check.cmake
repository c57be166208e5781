# Compiles one include per case against the include root of a folder and
# fails when an include the layering forbids compiles, or one it allows
# does not (so a root that holds nothing cannot pass for a strict one).
# Each case: folder|header|allowed or refused.
set(cases
  "log|config/config.h|refused"        # upward: the log writer under the parameter reader
  "checks|limit/limit.h|refused"       # sideways: the filters beside the channel table
  "checks|locks/locks.h|refused"       # down, but not a folder the filters use
  "core|platform/platform.h|refused"   # core stands on mq/ alone
  "keeper|core/records.h|refused"      # the keeper knows no record of the exit
  "platform|mq/mqexit.h|refused"       # the platform layer knows nothing of ours
  "log|locks/locks.h|allowed"
  "limit|log/log.h|allowed"
  "exit|config/config.h|allowed"
  "keeper|mq/mqi.h|allowed")

file(REMOVE_RECURSE ${TSRN_CHECK_DIR})
file(WRITE ${TSRN_CHECK_DIR}-cases.cmake "set(TSRN_CASES \"${cases}\")\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/project -B ${TSRN_CHECK_DIR} -G ${TSRN_GENERATOR}
          -DCMAKE_CXX_COMPILER=${TSRN_CXX} -DTSRN_SOURCE_DIR=${TSRN_SOURCE_DIR} -DTSRN_CASES_FILE=${TSRN_CHECK_DIR}-cases.cmake
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the layering project did not configure:\n${out}")
endif()

set(index 0)
set(wrong "")
foreach(entry ${cases})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 folder)
  list(GET parts 1 header)
  list(GET parts 2 expected)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${TSRN_CHECK_DIR} --target case${index}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "refused")
    if(rc EQUAL 0)
      string(APPEND wrong "  ${folder}/ including ${header} COMPILED: the build lets the layering be broken\n")
    elseif(NOT out MATCHES "${header}")
      string(APPEND wrong "  ${folder}/ including ${header} failed, but not for the include:\n${out}\n")
    endif()
  elseif(NOT rc EQUAL 0)
    string(APPEND wrong "  ${folder}/ including ${header} did not compile, though it may:\n${out}\n")
  endif()
  math(EXPR index "${index} + 1")
endforeach()
if(wrong)
  message(FATAL_ERROR "layering check:\n${wrong}")
endif()
message(STATUS "layering check: ${index} cases as expected")
