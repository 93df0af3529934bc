# The Debian package: `cpack -G DEB` in a build directory (scripts/setup.sh package does it all).
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${TESSARO_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${TESSARO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TESSARO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${BRAND_WEBSITE}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${TESSARO_DISPLAY_NAME}, desktop client of the Tessaro lab portal")
# The summary is the synopsis; this is the extended description below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The client shows the Tessaro lab portal in its own window and runs the
remote-desktop sessions that the portal starts, with the display, keyboard
and terminal settings chosen in the client. It keeps the portal's sign-in
between runs, tests whether the service's hosts can be reached, and packs
its logs into one archive for support.")
# Libraries the programs link come from dpkg-shlibdeps; these are used without being linked:
# the session program's Python modules and NX proxy, and the desktop's URL opener. (The icons
# are bitmaps rendered at build time; the program needs no SVG support.)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The session program relies on members of python3-x2go beyond its public interface
# (x2gosession/tessarosession/x2golibrary.py); it is tested with 0.6.1.3 only, which
# tst_SessionProgram checks member by member. A newer library is taken once it passes there.
set(TESSARO_X2GO_LIBRARY_TESTED "0.6.1.3")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "python3, python3-x2go (>= ${TESSARO_X2GO_LIBRARY_TESTED}), python3-x2go (<< ${TESSARO_X2GO_LIBRARY_TESTED}.~), nxproxy, xdg-utils")
include(CPack)
