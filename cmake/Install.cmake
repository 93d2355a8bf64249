# What `cmake --install` puts where, and the Debian packages CPack builds from
# the same rules (`cpack -G DEB` in the build folder). Three packages, so that
# a machine without Qt (a server, a script host) can have gamvexctl:
#   gamvex       the window (Qt)
#   gamvexctl    the command line: standard C++ and Xlib only
#   gamvex-plot  the helper that draws gamvexctl's pictures (QtGui)
include(GNUInstallDirs)

if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/windows/Install.cmake)
    return()
endif()

install(TARGETS gamvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
install(TARGETS gamvexctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ctl)
# The Wayland backend, which both programs load in a Wayland session from
# where they find it (src/display/platformbackend.cpp); shipped once, with
# gamvexctl, on which the window therefore depends.
install(TARGETS gamvex-wayland LIBRARY DESTINATION ${GAMVEX_WAYLAND_MODULE_DIR} COMPONENT ctl)
# The X11 backend, loaded by both programs outside a Wayland session, as
# soon as a display is wanted.
install(TARGETS gamvex-x11 LIBRARY DESTINATION ${GAMVEX_WAYLAND_MODULE_DIR} COMPONENT ctl)
# Beside them the desktop module, loaded only on GNOME and KDE Plasma, where
# profiles are assigned through the desktop.
install(TARGETS gamvex-desktop LIBRARY DESTINATION ${GAMVEX_WAYLAND_MODULE_DIR} COMPONENT ctl)
# And the lock's logind watcher (src/lock), loaded by the window's lock and
# the keeper. Like the desktop module it needs libsystemd, which the
# package's computed dependencies name.
install(TARGETS gamvex-logind LIBRARY DESTINATION ${GAMVEX_WAYLAND_MODULE_DIR} COMPONENT ctl)
# Where gamvexctl looks for it (src/plot).
install(TARGETS gamvex-plot RUNTIME DESTINATION ${GAMVEX_PLOT_HELPER_DIR} COMPONENT plot)

set(GAMVEX_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
install(FILES ${GAMVEX_PACKAGING_DIR}/gamvex.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
install(FILES ${GAMVEX_PACKAGING_DIR}/org.gamvex.Gamvex.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT window)
install(FILES ${GAMVEX_PACKAGING_DIR}/gamvex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT window)
install(FILES ${GAMVEX_PACKAGING_DIR}/gamvexctl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ctl)
# The keeper (`gamvexctl keep`) as a systemd user unit, with the program it
# runs. Relative to the prefix: /usr/lib/systemd/user in the package; a
# prefix in the home wants share/systemd/user, where the user manager looks.
set(GAMVEX_SYSTEMD_USER_UNIT_DIR lib/systemd/user CACHE STRING
    "Folder of the systemd user unit gamvex-keep.service, relative to the install prefix")
configure_file(${GAMVEX_PACKAGING_DIR}/gamvex-keep.service.in ${PROJECT_BINARY_DIR}/gamvex-keep.service @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/gamvex-keep.service DESTINATION ${GAMVEX_SYSTEMD_USER_UNIT_DIR} COMPONENT ctl)

# The licence travels with each package (Debian looks for it as "copyright").
foreach(component window ctl plot)
    if(component STREQUAL window)
        set(package gamvex)
    elseif(component STREQUAL ctl)
        set(package gamvexctl)
    else()
        set(package gamvex-plot)
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
        RENAME copyright COMPONENT ${component})
endforeach()

# Every size drawn in resources/icons, named as the icon theme looks it up.
file(GLOB GAMVEX_ICONS ${PROJECT_SOURCE_DIR}/resources/icons/gamvex-*.png)
foreach(icon IN LISTS GAMVEX_ICONS)
    string(REGEX REPLACE ".*/gamvex-([0-9]+)\\.png$" "\\1" size ${icon})
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME gamvex.png COMPONENT window)
endforeach()

set(CPACK_PACKAGE_NAME gamvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Gamvex developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_HOMEPAGE_URL "https://gamvex.org/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Gamvex developers")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Each package's dependencies are the libraries its programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL window ctl plot)
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME gamvex)
set(CPACK_DEBIAN_CTL_PACKAGE_NAME gamvexctl)
set(CPACK_DEBIAN_PLOT_PACKAGE_NAME gamvex-plot)
# Installing the window brings the command line (and with it the Wayland
# backend both use); the command line brings its pictures unless
# recommendations are left out.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "gamvexctl (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_CTL_PACKAGE_RECOMMENDS "gamvex-plot (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PLOT_PACKAGE_DEPENDS "gamvexctl (= ${PROJECT_VERSION})")
# Each package's summary (the first line) and text.
set(CPACK_DEBIAN_WINDOW_DESCRIPTION "keeps the calibration of each monitor loaded
Gamvex loads the video-card gamma table (vcgt or mLUT) of ICC display
profiles into each monitor's hardware gamma ramp and, while the lock is
on, loads it again every 3 seconds, because full-screen games replace or
reset the ramp. It grabs ramps into .gvx snapshots, resets monitors to
their system profile and lives in the tray.")
set(CPACK_DEBIAN_CTL_DESCRIPTION "loads, grabs and prints monitor gamma ramps from a shell
gamvexctl does from a shell what Gamvex does in its window: it loads the
video-card gamma table (vcgt or mLUT) of ICC display profiles into a
monitor's hardware gamma ramp, grabs ramps into .gvx snapshots, resets
monitors to their system profile and prints the curves a profile holds.
It needs no Qt.")
set(CPACK_DEBIAN_PLOT_DESCRIPTION "draws gamvexctl's curve pictures
The helper behind `gamvexctl plot` and `gamvexctl get --plot`: it draws the
curves of a ramp into a PNG picture with QtGui, so that gamvexctl itself
needs no Qt.")
include(CPack)
