; The Windows installer of Vexlo在线聊天, for NSIS 3 (Debian's nsis). scripts/windows-package
; lays the program's folder out and runs makensis on this file with:
;   VERSION          the program's version, 1.2.3
;   OUTFILE          the installer to write
;   ICON             the program's icon (.ico), also the installer's and the uninstaller's
;   INSTALL_FILES    an include file that installs every file of the folder (SetOutPath, File)
;   UNINSTALL_FILES  an include file that deletes those files and their folders, and no other
;   ESTIMATED_SIZE   the installed size in KiB, for Apps
;
; Per machine, in Program Files: the firewall rule needs an administrator anyway, and a
; program that every user of an office computer can start belongs there. The uninstaller
; removes what the installer wrote, file by file, never a folder with what a user may have
; put into it; the transcripts live in each user's %LOCALAPPDATA% and stay.

Unicode true
Target amd64-unicode
RequestExecutionLevel admin
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include WinVer.nsh

!define PRODUCT "Vexlo在线聊天"
!define PUBLISHER "Vexlo 开发团队"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\vexlo-chat"
!define MENU_FOLDER "$SMPROGRAMS\${PRODUCT}"

; Lets a server copy on this computer be reached from the LAN without Windows asking the
; user first (who may not be an administrator, or may click the prompt away). Inbound
; TCP only, which is all the chat takes (the port is the user's choice, so the rule names
; the program, not a port), and on private and domain networks only: an office or a home
; network, never a public one (a café's or a hotel's Wi-Fi), where a listening server
; would be open to strangers. The rule's name is the program's FileDescription, which is
; also what Windows names the rules it makes when it asks: removing by name and program
; takes those along for this copy of the program, and no rule of any other.
!define FIREWALL_RULE 'name="${PRODUCT}" program="$INSTDIR\vexlo-chat.exe"'
!define FIREWALL_ADD 'advfirewall firewall add rule ${FIREWALL_RULE} dir=in action=allow protocol=TCP profile=private,domain enable=yes description="让局域网中的客户端连接到本机的 ${PRODUCT} 服务端"'
!define FIREWALL_DELETE 'advfirewall firewall delete rule ${FIREWALL_RULE}'

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Vexlo Chat"
; An update goes where the copy it replaces is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" InstallLocation
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 ProductName "${PRODUCT}"
VIAddVersionKey /LANG=2052 ProductVersion "${VERSION}"
VIAddVersionKey /LANG=2052 FileVersion "${VERSION}"
VIAddVersionKey /LANG=2052 FileDescription "${PRODUCT} ${VERSION} 安装程序"
VIAddVersionKey /LANG=2052 CompanyName "${PUBLISHER}"
VIAddVersionKey /LANG=2052 LegalCopyright "Copyright © 2026 ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "此程序将把 ${PRODUCT} ${VERSION} 安装到这台计算机上，供所有用户使用。$\r$\n$\r$\n安装程序会在“开始”菜单中添加“${PRODUCT}”和“作为服务端启动”两项，并添加一条 Windows 防火墙规则，使局域网（专用网络和域网络）中的客户端能够连接到本机的服务端。$\r$\n$\r$\n$_CLICK"
!define MUI_FINISHPAGE_TEXT "${PRODUCT} 已安装到这台计算机上。$\r$\n$\r$\n在“开始”菜单中选择“${PRODUCT}”启动程序；选择“作为服务端启动”，则连接窗口中预先选好“服务端”。$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Function .onInit
    SetShellVarContext all
    ; Qt 6 runs on Windows 10 and later; Windows 10's first build is 10240.
    ${IfNot} ${AtLeastBuild} 10240
        MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} 需要 Windows 10 或更新版本的 Windows。" /SD IDOK
        Abort
    ${EndIf}
FunctionEnd

Function un.onInit
    SetShellVarContext all
FunctionEnd

; Runs netsh with the given arguments, its output in the details; says so where it failed.
!macro Netsh ARGUMENTS FAILED
    nsExec::ExecToLog '"$SYSDIR\netsh.exe" ${ARGUMENTS}'
    Pop $0
    ${If} $0 != 0
        DetailPrint "${FAILED} (netsh: $0)"
    ${EndIf}
!macroend

Section
    !include "${INSTALL_FILES}"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; The shortcuts start in the program's folder.
    CreateDirectory "${MENU_FOLDER}"
    CreateShortcut "${MENU_FOLDER}\${PRODUCT}.lnk" "$INSTDIR\vexlo-chat.exe" "" \
        "$INSTDIR\vexlo-chat.exe" 0 SW_SHOWNORMAL "" "局域网内的双人文字聊天"
    CreateShortcut "${MENU_FOLDER}\作为服务端启动.lnk" "$INSTDIR\vexlo-chat.exe" "--server" \
        "$INSTDIR\vexlo-chat.exe" 0 SW_SHOWNORMAL "" "以服务端角色打开 ${PRODUCT}"

    WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayName "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayVersion "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" Publisher "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayIcon "$INSTDIR\vexlo-chat.exe,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" InstallLocation "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" UninstallString '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" QuietUninstallString '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" EstimatedSize ${ESTIMATED_SIZE}
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" NoModify 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" NoRepair 1

    ; An earlier install's rule (or one Windows made when it asked) goes first, so that
    ; installing again leaves one rule, and no block rule for this program, which would
    ; win over the allow rule.
    DetailPrint "添加 Windows 防火墙规则“${PRODUCT}”"
    nsExec::ExecToLog '"$SYSDIR\netsh.exe" ${FIREWALL_DELETE}'
    Pop $0
    !insertmacro Netsh '${FIREWALL_ADD}' "未能添加 Windows 防火墙规则：服务端第一次等待连接时，Windows 会询问是否允许"
SectionEnd

Section Uninstall
    DetailPrint "删除 Windows 防火墙规则“${PRODUCT}”"
    !insertmacro Netsh '${FIREWALL_DELETE}' "未能删除 Windows 防火墙规则“${PRODUCT}”"

    Delete "${MENU_FOLDER}\${PRODUCT}.lnk"
    Delete "${MENU_FOLDER}\作为服务端启动.lnk"
    RMDir "${MENU_FOLDER}"

    !include "${UNINSTALL_FILES}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
