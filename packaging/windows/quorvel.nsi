; The Windows installer: the programs of the zip into Program Files, the
; window in the Start menu, .ptc files opening in the apply window, an entry
; in "Apps" (Add or remove programs) and an uninstaller. makensis -DVERSION=X -DSTAGE=FOLDER -DOUT=FILE
Unicode true
Target amd64-unicode
Name "Quorvel ${VERSION}"
OutFile "${OUT}"
InstallDir "$PROGRAMFILES64\Quorvel"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define UNINSTALL "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Quorvel"
    SetOutPath "$INSTDIR"
    File "${STAGE}\quorvel.exe"
    File "${STAGE}\quorvel-cli.exe"
    File "${STAGE}\quorvel-applier.exe"
    File "${STAGE}\README.md"
    File "${STAGE}\LICENSE.txt"
    SetOutPath "$INSTDIR\licenses"
    File /r "${STAGE}\licenses\*"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortCut "$SMPROGRAMS\Quorvel.lnk" "$INSTDIR\quorvel.exe"
    ; .ptc files open in the apply window.
    WriteRegStr HKLM "Software\Classes\.ptc" "" "Quorvel.Patch"
    WriteRegStr HKLM "Software\Classes\Quorvel.Patch" "" "Quorvel patch"
    WriteRegStr HKLM "Software\Classes\Quorvel.Patch\DefaultIcon" "" "$INSTDIR\quorvel.exe,0"
    WriteRegStr HKLM "Software\Classes\Quorvel.Patch\shell\open\command" "" '"$INSTDIR\quorvel.exe" --apply "%1"'
    WriteRegStr HKLM "${UNINSTALL}" "DisplayName" "Quorvel ${VERSION}"
    WriteRegStr HKLM "${UNINSTALL}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL}" "Publisher" "The Quorvel developers"
    WriteRegStr HKLM "${UNINSTALL}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    ; Only what the installer put there: a user's own files beside them stay.
    Delete "$SMPROGRAMS\Quorvel.lnk"
    Delete "$INSTDIR\quorvel.exe"
    Delete "$INSTDIR\quorvel-cli.exe"
    Delete "$INSTDIR\quorvel-applier.exe"
    Delete "$INSTDIR\README.md"
    Delete "$INSTDIR\LICENSE.txt"
    RMDir /r "$INSTDIR\licenses"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL}"
    ; The .ptc entry only while it is still ours.
    ReadRegStr $0 HKLM "Software\Classes\.ptc" ""
    StrCmp $0 "Quorvel.Patch" 0 +2
        DeleteRegKey HKLM "Software\Classes\.ptc"
    DeleteRegKey HKLM "Software\Classes\Quorvel.Patch"
SectionEnd
