# What `cmake --install` puts where, and the Debian package CPack builds from
# the same rules (`cpack -G DEB` in the build folder).
include(GNUInstallDirs)

install(TARGETS gamvex gamvexctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(GAMVEX_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
install(FILES ${GAMVEX_PACKAGING_DIR}/gamvex.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${GAMVEX_PACKAGING_DIR}/org.gamvex.Gamvex.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${GAMVEX_PACKAGING_DIR}/gamvex.1 ${GAMVEX_PACKAGING_DIR}/gamvexctl.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Every size drawn in resources/icons, named as the icon theme looks it up.
file(GLOB GAMVEX_ICONS ${PROJECT_SOURCE_DIR}/resources/icons/gamvex-*.png)
foreach(icon IN LISTS GAMVEX_ICONS)
    string(REGEX REPLACE ".*/gamvex-([0-9]+)\\.png$" "\\1" size ${icon})
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME gamvex.png)
endforeach()

set(CPACK_PACKAGE_NAME gamvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Gamvex developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps the calibration of each monitor loaded")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://gamvex.org/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Gamvex developers")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package's dependencies are the libraries the two programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The summary above is the first line; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Gamvex loads the video-card gamma table (vcgt or mLUT) of ICC display
profiles into each monitor's hardware gamma ramp and, while the lock is
on, loads it again every 3 seconds, because full-screen games replace or
reset the ramp. It grabs ramps into .gvx snapshots, resets monitors to
their system profile and lives in the tray.
.
gamvexctl does the same from a shell, and prints or draws the curves a
profile holds.")
include(CPack)
