# Tool bar, menu and dialog icons: pictures of the Tango icon set (public domain), taken from
# Debian's tango-icon-theme package and rendered into PNG files at build time, so that the program
# draws plain bitmaps and needs no SVG support at run time. The resource names are the program's
# own; the table maps each to its picture in the set.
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

# Each icon comes at two sizes: <name>.png for the largest size the program draws it at (tool bar
# icons are 24 logical pixels scaled by the screen's DPI, 25 at 100 DPI; menus and dialogs use 16),
# so that it is only ever shrunk, and <name>@2x.png at twice that, which QIcon picks by itself on
# screens scaled by two.
set(TESSARO_ICON_SIZE 32)
math(EXPR TESSARO_ICON_SIZE_2X "${TESSARO_ICON_SIZE} * 2")
set(icon_dir "${CMAKE_BINARY_DIR}/generated/icons")
set(qrc "<RCC>\n  <qresource prefix=\"/\">\n")
set(icon_files)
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
    foreach(variant "" "@2x")
        set(size ${TESSARO_ICON_SIZE})
        if(variant)
            set(size ${TESSARO_ICON_SIZE_2X})
        endif()
        set(png "${icon_dir}/${name}${variant}.png")
        # This file is a dependency too: a picture swapped in the table is rendered anew.
        add_custom_command(OUTPUT "${png}"
            COMMAND ${CMAKE_COMMAND} -E make_directory "${icon_dir}"
            COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:tessaro_render_icon>
                    "${file}" ${size} "${png}"
            DEPENDS tessaro_render_icon "${file}" "${CMAKE_CURRENT_LIST_FILE}"
            COMMENT "Rendering icon ${name}${variant}.png" VERBATIM)
        list(APPEND icon_files "${png}")
        string(APPEND qrc "    <file alias=\"Images/images/${name}${variant}.png\">${png}</file>\n")
    endforeach()
endforeach()
string(APPEND qrc "  </qresource>\n</RCC>\n")
set(TESSARO_ICONS_QRC "${CMAKE_BINARY_DIR}/generated/icons.qrc")
file(GENERATE OUTPUT "${TESSARO_ICONS_QRC}" CONTENT "${qrc}")

# The resource compiler reads the PNG files the moment it runs, so it runs here, after them, rather
# than through AUTORCC, whose own target for a generated resource file cannot wait for them.
set(TESSARO_ICONS_RCC "${CMAKE_BINARY_DIR}/generated/qrc_icons.cpp")
add_custom_command(OUTPUT "${TESSARO_ICONS_RCC}"
    COMMAND Qt5::rcc --name icons --output "${TESSARO_ICONS_RCC}" "${TESSARO_ICONS_QRC}"
    DEPENDS "${TESSARO_ICONS_QRC}" ${icon_files}
    COMMENT "Compiling the icon resources" VERBATIM)
set_source_files_properties("${TESSARO_ICONS_RCC}" PROPERTIES SKIP_AUTOGEN ON)
# Whatever compiles the resources depends on this target, so that only one target renders the icons.
add_custom_target(tessaro_icons DEPENDS ${icon_files})
