; The VivuVE installer for 64-bit Windows, built with NSIS (makensis) by
; scripts/package-windows.sh, which passes:
;   VERSION  the program version (0.6.29.60)
;   STAGE    the folder holding the files to install (vivuve.exe, the licence texts)
;   OUTFILE  the installer to write (vivuve-<version>-setup.exe)
; Installs into Program Files, puts a Start-menu shortcut for the installing user that
; starts the program in that user's Documents folder (where blacklist.lst then lives),
; writes an uninstaller and an entry in the list of installed programs. Silent with /S.
; The component "System guard" (off unless chosen, or /GUARD on the command line) installs
; vivuve-guard.exe and registers and starts it as a Windows service; the uninstaller
; stops and removes that service.
; The event log source "VivuVE" of the termination records is registered with vivuve.exe,
; which carries their message table, as its message file (the guard's --install registers
; its own source "vivuve-guard" the same way); the uninstaller removes what it registered.
; A 64-bit installer: it installs a 64-bit program, and runs where 32-bit code cannot.
Target amd64-unicode
SetCompressor /SOLID lzma

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

!define APP "VivuVE"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VivuVE"
!define EVENT_SOURCE_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\VivuVE"

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
InstallDir "$PROGRAMFILES64\${APP}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
LicenseData "${STAGE}\LICENSE.txt"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "${APP}"
VIAddVersionKey "FileDescription" "${APP} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "MIT License; Qt under the LGPL v3"

Page license
Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "VivuVE" SecMain
  SectionIn RO
  SetRegView 64
  SetOutPath "$INSTDIR"
  File "${STAGE}\vivuve.exe"
  File "${STAGE}\LICENSE.txt"
  File "${STAGE}\README.txt"
  SetOutPath "$INSTDIR\licenses"
  File "${STAGE}\licenses\*.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut's working folder is the folder current when it is created.
  SetShellVarContext current
  SetOutPath "$DOCUMENTS"
  CreateDirectory "$SMPROGRAMS\${APP}"
  CreateShortCut "$SMPROGRAMS\${APP}\${APP}.lnk" "$INSTDIR\vivuve.exe" "" "$INSTDIR\vivuve.exe" 0
  CreateShortCut "$SMPROGRAMS\${APP}\Uninstall ${APP}.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vivuve.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ; Without it Event Viewer puts a note that the description cannot be found before each
  ; record's text; the program runs the same either way. 7: error, warning, information.
  ClearErrors
  WriteRegExpandStr HKLM "${EVENT_SOURCE_KEY}" "EventMessageFile" "$INSTDIR\vivuve.exe"
  WriteRegDWORD HKLM "${EVENT_SOURCE_KEY}" "TypesSupported" 7
  ${If} ${Errors}
    DetailPrint "The event log source VivuVE could not be registered: its records show without their message text"
  ${EndIf}
SectionEnd

; The system guard: a service that ends, once a second, the programs listed in
; %ProgramData%\VivuVE\blacklist.lst for every user but the administrators.
Section /o "System guard" SecGuard
  SetRegView 64
  SetOutPath "$INSTDIR"
  ; A guard installed before runs from the file about to be replaced: it is stopped and
  ; removed first, and set up again below.
  ${If} ${FileExists} "$INSTDIR\vivuve-guard.exe"
    ExecWait '"$INSTDIR\vivuve-guard.exe" --uninstall'
  ${EndIf}
  File "${STAGE}\vivuve-guard.exe"
  DetailPrint "Installing and starting the service vivuve-guard"
  ExecWait '"$INSTDIR\vivuve-guard.exe" --install' $0
  ${If} $0 != 0
    DetailPrint "The service vivuve-guard could not be installed or started (exit code $0)"
    MessageBox MB_OK|MB_ICONEXCLAMATION "The system guard service could not be installed or started (exit code $0)." /SD IDOK
    SetErrorLevel 2
  ${EndIf}
SectionEnd

; /GUARD on the command line chooses the system guard, for silent installs (/S).
Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/GUARD" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecGuard}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetRegView 64
  ; The system guard's service is stopped and removed before its program is deleted; the
  ; program may still be ending for a moment after the service reports it stopped. The
  ; policy in %ProgramData%\VivuVE is the administrators' and stays.
  ${If} ${FileExists} "$INSTDIR\vivuve-guard.exe"
    DetailPrint "Stopping and removing the service vivuve-guard"
    ExecWait '"$INSTDIR\vivuve-guard.exe" --uninstall' $0
    ${If} $0 != 0
      DetailPrint "The service vivuve-guard could not be stopped or removed (exit code $0)"
    ${EndIf}
    StrCpy $1 0
    ${Do}
      ClearErrors
      Delete "$INSTDIR\vivuve-guard.exe"
      ${IfNot} ${Errors}
        ${Break}
      ${EndIf}
      IntOp $1 $1 + 1
      ${If} $1 >= 50
        DetailPrint "vivuve-guard.exe is still in use and was not deleted"
        ${Break}
      ${EndIf}
      Sleep 200
    ${Loop}
  ${EndIf}

  ; Every file the installer wrote, by name; the user's blacklist.lst in Documents is the
  ; user's own and stays.
  Delete "$INSTDIR\vivuve.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\licenses\*.txt"
  RMDir "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  SetShellVarContext current
  Delete "$SMPROGRAMS\${APP}\${APP}.lnk"
  Delete "$SMPROGRAMS\${APP}\Uninstall ${APP}.lnk"
  RMDir "$SMPROGRAMS\${APP}"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The event log source, while it is still the one this installation registered.
  ReadRegStr $0 HKLM "${EVENT_SOURCE_KEY}" "EventMessageFile"
  ${If} $0 == "$INSTDIR\vivuve.exe"
    DeleteRegKey HKLM "${EVENT_SOURCE_KEY}"
  ${EndIf}
SectionEnd
