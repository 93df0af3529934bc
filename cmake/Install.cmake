# What an installation holds: the client and the update launcher in one program directory
# (the client looks up the session program and the launcher beside itself), a link on PATH,
# and the desktop integration: desktop entry, AppStream metadata, icons, manual page.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(TESSARO_PACKAGE_NAME "tessaroclient" CACHE STRING "Package name, also the command on PATH")
set(TESSARO_PACKAGE_MAINTAINER "Harbent GmbH <tessaro@harbent.example>" CACHE STRING "Package maintainer")
# Reverse-DNS name of the application: desktop entry, metadata and icon file names.
if(NOT DEFINED BRAND_APP_ID)
    set(BRAND_APP_ID "example.harbent.TessaroClient")
endif()
set(TESSARO_APP_ID "${BRAND_APP_ID}")
set(TESSARO_DISPLAY_NAME "${BRAND_DISPLAY_NAME}")
set(TESSARO_ORGANIZATION_NAME "${BRAND_ORGANIZATION_NAME}")
set(TESSARO_HOME_SUBDIR "${BRAND_HOME_SUBDIR}")
set(TESSARO_HOMEPAGE "${BRAND_WEBSITE}")
set(TESSARO_COMMAND "${TESSARO_PACKAGE_NAME}")
string(TOUPPER "${TESSARO_COMMAND}" TESSARO_COMMAND_UPPER)
string(TIMESTAMP TESSARO_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP TESSARO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(out "${CMAKE_BINARY_DIR}/packaging")
configure_file(packaging/tessaroclient.desktop.in "${out}/${TESSARO_APP_ID}.desktop" @ONLY)
configure_file(packaging/tessaroclient.metainfo.xml.in "${out}/${TESSARO_APP_ID}.metainfo.xml" @ONLY)
configure_file(packaging/copyright.in "${out}/copyright" @ONLY)
configure_file(packaging/changelog.in "${out}/changelog" @ONLY)
configure_file(packaging/tessaroclient.1.in "${out}/${TESSARO_COMMAND}.1" @ONLY)

# Debian wants the changelog and the manual page compressed at the highest level, without a time stamp.
find_program(TESSARO_GZIP gzip REQUIRED)
foreach(file changelog ${TESSARO_COMMAND}.1)
    add_custom_command(OUTPUT "${out}/${file}.gz"
        COMMAND ${TESSARO_GZIP} -9nc "${out}/${file}" > "${out}/${file}.gz"
        DEPENDS "${out}/${file}" VERBATIM)
    list(APPEND compressed "${out}/${file}.gz")
endforeach()

# The application icon in the desktop's sizes, from the brand's vector picture when it has one.
set(icon_source "${TESSARO_BRAND_DIR}/tsapp.png")
if(EXISTS "${TESSARO_BRAND_DIR}/tsapp.svg")
    set(icon_source "${TESSARO_BRAND_DIR}/tsapp.svg")
endif()
set(TESSARO_ICON_SIZES 16 22 24 32 48 64 128 256)
foreach(size ${TESSARO_ICON_SIZES})
    set(png "${out}/icons/${size}x${size}/${TESSARO_APP_ID}.png")
    add_custom_command(OUTPUT "${png}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${out}/icons/${size}x${size}"
        COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:tessaro_render_icon>
                "${icon_source}" ${size} "${png}"
        DEPENDS tessaro_render_icon "${icon_source}" VERBATIM)
    list(APPEND icons "${png}")
    install(FILES "${png}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()
add_custom_target(tessaro_install_data ALL DEPENDS ${compressed} ${icons})
if(EXISTS "${TESSARO_BRAND_DIR}/tsapp.svg")
    install(FILES "${TESSARO_BRAND_DIR}/tsapp.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
            RENAME "${TESSARO_APP_ID}.svg")
endif()

install(TARGETS TessaroClient TessaroClientUninstaller RUNTIME DESTINATION "${TESSARO_INSTALL_DIR}")
file(RELATIVE_PATH link_target "/${CMAKE_INSTALL_BINDIR}" "/${TESSARO_INSTALL_DIR}/TessaroClient")
install(CODE "
    set(bindir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bindir}\")
    file(CREATE_LINK \"${link_target}\" \"\${bindir}/${TESSARO_COMMAND}\" SYMBOLIC)
    message(STATUS \"Installing: \${bindir}/${TESSARO_COMMAND} -> ${link_target}\")")
install(FILES "${out}/${TESSARO_APP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${out}/${TESSARO_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${out}/${TESSARO_COMMAND}.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${out}/copyright" "${out}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${TESSARO_PACKAGE_NAME}")
