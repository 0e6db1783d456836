# The Windows form of the program, included by the top-level CMakeLists.txt: tavik.exe built
# for the desktop (no console of its own) with its icon, version resource and application
# manifest; and what cpack makes of the program directory: the zip (the default) and, with
# `cpack -G NSIS`, a per-user installer tavik-<version>-win64-setup.exe (or -win32-setup).
# Both carry stripped binaries; the build folder keeps the ones with debug information.
set(TAVIK_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TAVIK_ICON ${CMAKE_SOURCE_DIR}/package/icons/tavik.ico)
set(TAVIK_VERSION_DOTS ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
string(REPLACE "." "," TAVIK_VERSION_COMMAS ${TAVIK_VERSION_DOTS})
set(TAVIK_MANIFEST ${CMAKE_BINARY_DIR}/tavik.manifest)
configure_file(${TAVIK_WINDOWS_DIR}/tavik.manifest.in ${TAVIK_MANIFEST} @ONLY)
configure_file(${TAVIK_WINDOWS_DIR}/tavik.rc.in ${CMAKE_BINARY_DIR}/tavik.rc @ONLY)
target_sources(tavik PRIVATE ${CMAKE_BINARY_DIR}/tavik.rc)
set_source_files_properties(${CMAKE_BINARY_DIR}/tavik.rc PROPERTIES OBJECT_DEPENDS "${TAVIK_ICON};${TAVIK_MANIFEST}")
set_target_properties(tavik PROPERTIES WIN32_EXECUTABLE ON)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tavik)
set(CPACK_PACKAGE_VENDOR tavik)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_SYSTEM_NAME win32)
endif()
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
# The installer: our own script (NSIS.template.in here) in place of cpack's, which installs
# for all users with administrator rights; the project file names the installer.
set(CPACK_MODULE_PATH ${TAVIK_WINDOWS_DIR})
set(CPACK_PACKAGE_INSTALL_DIRECTORY tavik)
set(CPACK_NSIS_MUI_ICON ${TAVIK_ICON})
set(CPACK_NSIS_MUI_UNIICON ${TAVIK_ICON})
configure_file(${TAVIK_WINDOWS_DIR}/cpack_project.cmake.in ${CMAKE_BINARY_DIR}/cpack_project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack_project.cmake)
