#include "patching/TargetLocator.h"
#include "patching/CommandLine.h"
#include "patching/Texts.h"
#include "platform/CString.h"
#include "platform/FileDialog.h"
#include "platform/ResourceOps.h"
#include "platform/Services.h"
#include "platform/SystemOps.h"
#include "platform/WindowsValues.h"
#include "ui/PatchDlg.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

using patching::CommandLineFits;
using patching::kPathTextSize;

namespace {

// The registry value is read to 129 characters and its terminator, although
// the directory text holds more.
constexpr unsigned long kRegistryReadSize = 130;

constexpr unsigned long kFindDialogFlags =
    OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;

// Writes the short form of `path` into `directory` when the system gives one
// that fits the command line; otherwise leaves `directory` as it is.
bool ShortenInto(const char* path, char* directory) {
    char shortForm[kPathTextSize];
    const unsigned long length =
        platform::system().getShortPathName(path, shortForm, sizeof shortForm);
    // Beyond the buffer's size the call returns the size it would need and
    // writes nothing.
    if (length == 0 || length >= sizeof shortForm || !CommandLineFits(shortForm)) {
        return false;
    }
    std::memcpy(directory, shortForm, length + 1);
    return true;
}

// True when `directory` holds an entry named quorlind.exe, file or folder.
bool ProbeForExecutable(const char* directory) {
    char probePath[kPathTextSize];
    const int length =
        std::snprintf(probePath, sizeof probePath, "%s%s", directory, szExeProbeName);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof probePath) {
        return false;
    }
    platform::SystemOps& system = platform::system();
    const std::intptr_t search = system.findFirst(probePath);
    if (search != -1) {
        system.findClose(search);
    }
    return search > 0;
}

// Writes the directory of the chosen file `path` into `directory`: the path
// up to its rightmost backslash (whole when it has none; a drive's root keeps
// its backslash, as "E:" alone names the current directory of E:), in short
// form where that can be had, in long form otherwise. False, with `directory`
// untouched, when the path or its directory is too long for the working text
// or the command line.
bool TakeDirectoryOf(const char* path, char* directory) {
    char working[kPathTextSize];
    if (std::strlen(path) >= sizeof working) {
        return false;
    }
    std::strcpy(working, path);
    if (char* backslash = std::strrchr(working, '\\')) {
        const bool driveRoot = backslash == working + 2 && working[1] == ':';
        backslash[driveRoot ? 1 : 0] = '\0';
    }
    if (ShortenInto(working, directory)) {
        return true;
    }
    if (!CommandLineFits(working)) {
        return false;
    }
    std::strcpy(directory, working);
    return true;
}

} // namespace

void LocateTarget(CPatchDlg& dialog, char* directory) {
    dialog.ReadAppPath(directory, szAppPathsKey);
    // An empty text, left by a failed read, names no folder: the probe would
    // look in the current drive's root, which the command line would not name.
    if (directory[0] != '\0') {
        ShortenInto(directory, directory);
        if (ProbeForExecutable(directory)) {
            return;
        }
    }
    dialog.AskForExecutable(directory);
}

void CPatchDlg::ReadAppPath(char* directory, const char* keyPath) {
    platform::SystemOps& system = platform::system();
    platform::RegistryKey key = nullptr;
    long result = system.openLocalMachineKey(keyPath, KEY_ALL_ACCESS, key);
    const bool opened = result == ERROR_SUCCESS;
    if (opened) {
        unsigned long size = kRegistryReadSize;
        result = system.queryValue(key, szPathValueName,
                                   reinterpret_cast<unsigned char*>(directory), size);
        if (result == ERROR_SUCCESS) {
            // A value stored without its terminating NUL ends where its bytes end.
            directory[std::min(size, kRegistryReadSize)] = '\0';
        }
    }
    if (result != ERROR_SUCCESS) {
        directory[0] = '\0';
        std::string text = system.systemErrorText(static_cast<unsigned long>(result));
        if (text.empty()) {
            char line[64];
            std::snprintf(line, sizeof line, szSystemErrorFormat, result);
            text = line;
        }
        m_messageList.AppendLine(text.c_str());
    }
    if (opened) {
        system.closeKey(key);
    }
}

void CPatchDlg::AskForExecutable(char* directory) {
    CString defaultExtension;
    CString filterLabel;
    CString executableName;
    CString title;
    defaultExtension.LoadString(patching::IDS_EXE_EXTENSION);
    filterLabel.LoadString(patching::IDS_EXE_FILTER);
    executableName.LoadString(patching::IDS_EXE_NAME_QUORLIND);
    title.LoadString(patching::IDS_FIND_EXE_QUORLIND);
    CString filter = filterLabel;
    filter += "|";
    filter += szExePattern;
    filter += "||";

    for (;;) {
        // A new dialog each pass, so each starts again from "*.exe".
        CFileDialog fileDialog(TRUE, defaultExtension, szExePattern, kFindDialogFlags, filter);
        fileDialog.m_ofn.lpstrTitle = title;
        if (fileDialog.DoModal() != IDOK) {
            MessageBox(szNoExeMessage, szErrorCaption, MB_ICONHAND);
            platform::Exit(0);
        }
        // Byte for byte: another letter case is another name.
        if (std::strcmp(fileDialog.GetFileName(), executableName) != 0) {
            CString warning = szFilenameMustBe;
            warning += executableName;
            MessageBox(warning, szWrongNameCaption, MB_ICONEXCLAMATION);
            continue;
        }
        if (TakeDirectoryOf(fileDialog.GetPathName(), directory)) {
            return;
        }
        const std::string caption = platform::resources().applicationName();
        MessageBox(szPathTooLong, caption.c_str(), MB_ICONEXCLAMATION);
    }
}
