# Writes the working copy's short commit id into OUTPUT as LARKSPAN_BUILD_ID,
# touching the file only when the id changed, so only what includes it is
# rebuilt. Outside a working copy the id is empty.
execute_process(
    COMMAND git rev-parse --short HEAD
    WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_VARIABLE build_id
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    set(build_id "")
endif()
file(WRITE "${OUTPUT}.tmp" "#pragma once\n#define LARKSPAN_BUILD_ID \"${build_id}\"\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
