# Runs the CSL fixture runner over the shared fixtures folder; skips with a
# clear message when the folder is not beside the source tree.
if(NOT IS_DIRECTORY "${FIXTURES}")
    message("CSL fixtures folder not found at ${FIXTURES}; skipping.")
    return()
endif()
execute_process(COMMAND "${RUNNER}" --expected "${EXPECTED}" "${FIXTURES}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCHALL "(category [^\n]*|REGRESSION [^\n]*|[0-9]+ passed, [0-9]+ failed)" summary "${out}")
foreach(line ${summary})
    message("${line}")
endforeach()
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "A fixture listed in expected-pass.txt failed.${err}")
endif()
