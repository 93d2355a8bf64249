# The Windows program's folder and its installer (cpack -G NSIS): the three
# programs and everything they need to start on a bare Windows. A cross build
# has no windeployqt, so the DLLs are listed here; scripts/test-windows-app.sh
# proves the list complete by starting the installed program in a Wine prefix
# where nothing else is on PATH.

install(TARGETS gamvex gamvexctl gamvex-plot RUNTIME DESTINATION .)

# Each program declares itself aware of paths past MAX_PATH (260 characters):
# where the system's long-path policy is on, a profile or snapshot may lie
# that deep.
set(programs gamvex gamvexctl gamvex-plot)
foreach(program IN LISTS programs)
    target_sources(${program} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/manifest.rc)
endforeach()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/manifest.rc TARGET_DIRECTORY ${programs}
    PROPERTIES OBJECT_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gamvex.manifest)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
# Qt and the compiler's runtime come with the program: their notices and the
# LGPL (with the GPL it builds on) go with them.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/THIRD-PARTY-NOTICES.txt DESTINATION .)
foreach(licence LGPL-3 GPL-3)
    if(NOT EXISTS /usr/share/common-licenses/${licence})
        message(FATAL_ERROR "/usr/share/common-licenses/${licence} is missing (Debian's base-files has it)")
    endif()
    install(FILES /usr/share/common-licenses/${licence} DESTINATION . RENAME ${licence}.0.txt)
endforeach()

# Qt: the libraries linked (Network is not), the platform plugin and the
# native style. Pictures are PNG only, which QtGui reads itself, so no
# imageformats plugins.
foreach(library Core Gui Widgets)
    install(FILES $<TARGET_FILE:Qt6::${library}> DESTINATION .)
endforeach()
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)

# The MinGW-w64 runtime the compiler links (Debian's mingw-w64 packages).
foreach(runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
        OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${runtime_path}" OR NOT EXISTS "${runtime_path}")
        message(FATAL_ERROR "${runtime} not found by ${CMAKE_CXX_COMPILER}")
    endif()
    cmake_path(NORMAL_PATH runtime_path)
    install(FILES ${runtime_path} DESTINATION .)
endforeach()

set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME gamvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Gamvex developers")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://gamvex.org/")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Gamvex)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Gamvex)
set(CPACK_NSIS_PACKAGE_NAME Gamvex)
set(CPACK_NSIS_DISPLAY_NAME Gamvex)
set(CPACK_STRIP_FILES ON)
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/resources/gamvex.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/resources/gamvex.ico)
# CPack takes NSIS.template.in from the module path before its own.
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
include(CPack)
