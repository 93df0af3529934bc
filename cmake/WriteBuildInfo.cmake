# Called at build time: -DSOURCE_DIR=... -DOUTPUT=...
set(line "INVALID;0;;unknown")
find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 "--format=%H;%ct;%cD;%an"
        WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0 AND out MATCHES "^[0-9a-f]+;[0-9]+;[^;]*;[^;]*$")
        set(line "${out}")
    endif()
endif()
set(old "")
if(EXISTS ${OUTPUT})
    file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL line)
    file(WRITE ${OUTPUT} "${line}")
endif()
