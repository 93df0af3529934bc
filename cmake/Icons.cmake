# Tool bar, menu and dialog icons: vector pictures of the Tango icon set (public domain), taken
# from Debian's tango-icon-theme package at build time. The resource names are the program's own;
# the table maps each to its picture in the set.
find_path(TESSARO_TANGO_DIR NAMES actions/go-home.svg
    PATHS /usr/share/icons/Tango/scalable
    DOC "The scalable folder of the Tango icon theme"
    NO_DEFAULT_PATH)
if(NOT TESSARO_TANGO_DIR)
    message(FATAL_ERROR "the Tango icon theme is missing: install the Debian package tango-icon-theme "
                        "(scripts/setup.sh deps) or set TESSARO_TANGO_DIR to its scalable folder")
endif()

set(TESSARO_ICONS
    # main window
    go                  actions/go-jump
    gear                categories/preferences-system
    home                actions/go-home
    help                apps/help-browser
    edit                actions/edit-find
    arrow_right         actions/go-next
    go-previous         actions/go-previous
    go-next             actions/go-next
    reload              actions/view-refresh
    cancel              actions/process-stop
    # settings dialog and connection test
    computer            devices/computer
    server              places/network-server
    arrow_refresh_small actions/view-refresh
    bullet_arrow_down   actions/go-down
    bullet_arrow_up     actions/go-up
    unknown             status/network-offline
    connecting          status/network-transmit-receive
    connect             status/network-idle
    disconnect          status/network-error)

set(qrc "<RCC>\n  <qresource prefix=\"/\">\n")
list(LENGTH TESSARO_ICONS count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET TESSARO_ICONS ${i} name)
    list(GET TESSARO_ICONS ${j} picture)
    set(file "${TESSARO_TANGO_DIR}/${picture}.svg")
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "the Tango icon theme in ${TESSARO_TANGO_DIR} lacks ${picture}.svg")
    endif()
    string(APPEND qrc "    <file alias=\"Images/images/${name}.svg\">${file}</file>\n")
endforeach()
string(APPEND qrc "  </qresource>\n</RCC>\n")
set(TESSARO_ICONS_QRC "${CMAKE_BINARY_DIR}/generated/icons.qrc")
file(GENERATE OUTPUT "${TESSARO_ICONS_QRC}" CONTENT "${qrc}")
