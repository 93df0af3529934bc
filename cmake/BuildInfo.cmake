# :/Build/version comes from the project version; :/Build/build.txt is written at
# build time from git (hash;seconds;date;author), with defaults outside a checkout.
set(TESSARO_BUILD_RES_DIR "${CMAKE_BINARY_DIR}/generated/Build")
file(MAKE_DIRECTORY "${TESSARO_BUILD_RES_DIR}")
file(WRITE "${TESSARO_BUILD_RES_DIR}/version.new" "${PROJECT_VERSION}\r\n")
configure_file("${TESSARO_BUILD_RES_DIR}/version.new" "${TESSARO_BUILD_RES_DIR}/version" COPYONLY)
if(NOT EXISTS "${TESSARO_BUILD_RES_DIR}/build.txt")
    file(WRITE "${TESSARO_BUILD_RES_DIR}/build.txt" "INVALID;0;;unknown")
endif()
add_custom_target(tessaro_buildinfo
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT=${TESSARO_BUILD_RES_DIR}/build.txt
            -P ${CMAKE_SOURCE_DIR}/cmake/WriteBuildInfo.cmake
    BYPRODUCTS ${TESSARO_BUILD_RES_DIR}/build.txt
    COMMENT "Writing build information")
set(TESSARO_BUILD_QRC "${CMAKE_BINARY_DIR}/generated/build.qrc")
file(WRITE "${TESSARO_BUILD_QRC}.new" "<RCC>\n  <qresource prefix=\"/\">\n    <file>Build/version</file>\n    <file>Build/build.txt</file>\n  </qresource>\n</RCC>\n")
configure_file("${TESSARO_BUILD_QRC}.new" "${TESSARO_BUILD_QRC}" COPYONLY)
