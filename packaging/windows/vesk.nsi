; The Windows installer, vesk-setup-<version>.exe, made by makensis from the files that
; cmake/WindowsInstaller.cmake gathers in STAGE. Installs for the current user only (no
; administrator rights): the programs with Qt's DLLs and plugins in
; %LOCALAPPDATA%\Programs\Vesk, the example Vesk.ini in the user's own folder %APPDATA%\Vesk
; (never over one the user has), two Start-menu entries and an uninstaller.
; /S installs silently; the uninstaller takes /S too.

; A 64-bit installer, like the programs it installs (and runnable where only 64-bit Windows
; programs run, as under a 64-bit-only Wine).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef STAGE
  !error "STAGE is not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "vesk-setup-${VERSION}.exe"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vesk"

Name "Vesk ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Vesk"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Vesk"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"

  ; The user's own folder, with the example configuration as the installer prepares it.
  CreateDirectory "$APPDATA\Vesk"
  IfFileExists "$APPDATA\Vesk\Vesk.ini" +2 0
    CopyFiles /SILENT "$INSTDIR\examples\Vesk.ini" "$APPDATA\Vesk\Vesk.ini"

  ; The client reads Vesk.ini from its current folder: each entry starts it in its folder.
  CreateDirectory "$SMPROGRAMS\Vesk"
  SetOutPath "$APPDATA\Vesk"
  CreateShortcut "$SMPROGRAMS\Vesk\Vesk.lnk" "$INSTDIR\vesk-client.exe" "" "$INSTDIR\vesk-client.exe" 0
  CreateDirectory "$APPDATA\Vesk Demo"
  SetOutPath "$APPDATA\Vesk Demo"
  CreateShortcut "$SMPROGRAMS\Vesk\Vesk (demo).lnk" "$INSTDIR\vesk-demo.exe" "" "$INSTDIR\vesk-client.exe" 0
  CreateShortcut "$SMPROGRAMS\Vesk\Uninstall Vesk.lnk" "$INSTDIR\uninstall.exe"
  SetOutPath "$INSTDIR"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Vesk"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Quorvex"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vesk-client.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; What the user made (Vesk.ini in %APPDATA%\Vesk, the settings in the registry) stays.
Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\Vesk\Vesk.lnk"
  Delete "$SMPROGRAMS\Vesk\Vesk (demo).lnk"
  Delete "$SMPROGRAMS\Vesk\Uninstall Vesk.lnk"
  RMDir "$SMPROGRAMS\Vesk"
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\styles"
  RMDir /r "$INSTDIR\tls"
  RMDir /r "$INSTDIR\imageformats"
  RMDir /r "$INSTDIR\examples"
  RMDir /r "$INSTDIR\demo"
  Delete "$INSTDIR\*.exe"
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
