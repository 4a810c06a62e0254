# The Windows installer: `cmake --build build-windows --target windows-installer` (or
# scripts/windows) makes build-windows/vesk-setup-<version>.exe with makensis (Debian's nsis)
# from packaging/windows/vesk.nsi. The files go first into build-windows/installer/files: the
# programs, stripped; the Qt DLLs they use, the MinGW runtime and zlib; the platform,
# style, TLS and icon plugins in the folders Qt looks for beside the program (Qt 6.4's qtbase
# has no windeployqt); the example Vesk.ini; the demo's configuration and its starter.

find_program(VESK_MAKENSIS makensis)

get_target_property(vesk_qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
get_filename_component(vesk_qt_bin ${vesk_qt_core_dll} DIRECTORY)
get_filename_component(vesk_qt_prefix ${vesk_qt_bin} DIRECTORY)
set(vesk_qt_plugins ${vesk_qt_prefix}/plugins)

set(VESK_INSTALLER_DIR ${CMAKE_BINARY_DIR}/installer)
set(VESK_INSTALLER_STAGE ${VESK_INSTALLER_DIR}/files)
set(VESK_INSTALLER ${CMAKE_BINARY_DIR}/vesk-setup-${PROJECT_VERSION}.exe)

set(vesk_runtime_dlls Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll
    libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll zlib1.dll)
set(vesk_plugins platforms/qwindows.dll styles/qwindowsvistastyle.dll
    tls/qschannelbackend.dll tls/qcertonlybackend.dll imageformats/qico.dll)

set(stage_commands
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VESK_INSTALLER_STAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VESK_INSTALLER_STAGE}/examples ${VESK_INSTALLER_STAGE}/demo)
foreach(program vesk-client vesk-demo-server vesk-link-listen vesk-demo)
  list(APPEND stage_commands
    COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${VESK_INSTALLER_STAGE}/${program}.exe $<TARGET_FILE:${program}>)
endforeach()
foreach(dll IN LISTS vesk_runtime_dlls)
  list(APPEND stage_commands COMMAND ${CMAKE_COMMAND} -E copy ${vesk_qt_bin}/${dll} ${VESK_INSTALLER_STAGE}/)
endforeach()
foreach(plugin IN LISTS vesk_plugins)
  get_filename_component(folder ${plugin} DIRECTORY)
  list(APPEND stage_commands
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VESK_INSTALLER_STAGE}/${folder}
    COMMAND ${CMAKE_COMMAND} -E copy ${vesk_qt_plugins}/${plugin} ${VESK_INSTALLER_STAGE}/${folder}/)
endforeach()
list(APPEND stage_commands
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/Vesk.ini ${VESK_INSTALLER_STAGE}/examples/
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/demo/Vesk.ini ${VESK_INSTALLER_STAGE}/demo/)

if(VESK_MAKENSIS)
  add_custom_command(OUTPUT ${VESK_INSTALLER}
    ${stage_commands}
    COMMAND ${VESK_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DSTAGE=${VESK_INSTALLER_STAGE}
            -DOUTFILE=${VESK_INSTALLER} ${CMAKE_SOURCE_DIR}/packaging/windows/vesk.nsi
    DEPENDS vesk-client vesk-demo-server vesk-link-listen vesk-demo ${CMAKE_SOURCE_DIR}/packaging/windows/vesk.nsi
            ${CMAKE_SOURCE_DIR}/packaging/Vesk.ini ${CMAKE_SOURCE_DIR}/demo/Vesk.ini
    COMMENT "Installer vesk-setup-${PROJECT_VERSION}.exe"
    VERBATIM)
  add_custom_target(windows-installer DEPENDS ${VESK_INSTALLER})
else()
  add_custom_target(windows-installer
    COMMAND ${CMAKE_COMMAND} -E echo "makensis not found: install Debian's nsis (scripts/setup)"
    COMMAND ${CMAKE_COMMAND} -E false)
endif()
