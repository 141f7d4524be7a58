; The Windows installer of TRTQUpdate, made by scripts/windows-package.sh with
; makensis (Debian's nsis). Defines given on its command line:
;   VERSION   the program's version (3.22.0)
;   STAGE     folder holding trtqupdate.exe, trtqupdate-cli.exe and README.txt
;   OUTFILE   the installer to write
;   ICON      optional: the program's icon for the installer and its shortcuts
;
; The program reads its update trees from its own folder, as it always did on
; Windows, so they go beside the .exe in Program Files\TRTQUpdate. The
; uninstaller removes only what the installer put there: a folder still
; holding update trees stays.
; A 64-bit installer for 64-bit programs (and for a wine without its 32-bit part).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "x64.nsh"
!include "MUI2.nsh"

Name "TRTQUpdate ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\TRTQUpdate"
InstallDirRegKey HKLM "Software\TRTQUpdate" "InstallDir"
!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TRTQUpdate"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "TRTQUpdate needs 64-bit Windows."
    Abort
  ${EndIf}
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "TRTQUpdate"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "${STAGE}\trtqupdate.exe"
  File "${STAGE}\trtqupdate-cli.exe"
  File "${STAGE}\README.txt"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateDirectory "$SMPROGRAMS\TRTQUpdate"
  CreateShortcut "$SMPROGRAMS\TRTQUpdate\TRTQUpdate.lnk" "$INSTDIR\trtqupdate.exe"
  CreateShortcut "$SMPROGRAMS\TRTQUpdate\README.lnk" "$INSTDIR\README.txt"
  CreateShortcut "$SMPROGRAMS\TRTQUpdate\Uninstall TRTQUpdate.lnk" "$INSTDIR\Uninstall.exe"

  WriteRegStr HKLM "Software\TRTQUpdate" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "TRTQUpdate"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\trtqupdate.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\TRTQUpdate\TRTQUpdate.lnk"
  Delete "$SMPROGRAMS\TRTQUpdate\README.lnk"
  Delete "$SMPROGRAMS\TRTQUpdate\Uninstall TRTQUpdate.lnk"
  RMDir "$SMPROGRAMS\TRTQUpdate"
  Delete "$INSTDIR\trtqupdate.exe"
  Delete "$INSTDIR\trtqupdate-cli.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\Uninstall.exe"
  ; Not /r: the update trees the technician put beside the program stay.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\TRTQUpdate"
SectionEnd
