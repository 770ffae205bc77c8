#pragma once
// A main dialog on the recording doubles, for tests of the patch run and the
// product locator: its control members are attached to windows of the
// controls double, the progress state points at them as the dialog would
// publish it, and the system double knows the system's texts for the registry
// errors as Wine gives them.
#include "DoublesFixture.h"
#include "platform/WindowsValues.h"
#include "ui/PatchDlg.h"
#include "ui/resource.h"
#include <optional>
#include <string>
#include <vector>

class PatchDialogFixture : public DoublesFixture {
protected:
    void SetUp() override {
        DoublesFixture::SetUp();
        dialog.Attach(controls.createWindow(IDD_PATCH_DIALOG, "Quorlind Patch 1.1"));
        dialog.m_cancelButton.Attach(controls.createWindow(IDCANCEL, "Cancel"));
        dialog.m_progressBar.Attach(controls.createWindow(IDC_PROGRESS));
        dialog.m_messageList.Attach(controls.createWindow(IDC_MESSAGE_LIST));
        dialog.m_statusLine.Attach(controls.createWindow(IDC_STATUS_LINE));
        dialog.m_applyButton.Attach(controls.createWindow(IDC_APPLY_PATCH, "Apply Patch"));
        g_pMessageList = &dialog.m_messageList;
        g_pProgressBar = &dialog.m_progressBar;
        g_pStatusLine = &dialog.m_statusLine;

        system.setErrorText(2, "File not found.\r\n");
        system.setErrorText(234, "More data available.\r\n");
    }

    // The product registered at `directory`, whose short form is `shortForm`,
    // with its executable there.
    void registerProduct(const std::string& directory, const std::string& shortForm) {
        system.setRegistryValue(szAppPathsKey, szPathValueName, directory + '\0');
        system.addPath(directory, shortForm);
        system.addPath(shortForm + szExeProbeName);
    }

    // Presses "Apply Patch"; the exit status when the run ended the process.
    std::optional<int> applyPatch() {
        try {
            dialog.OnApplyPatch();
            return std::nullopt;
        } catch (const platform::ProcessExited& exited) {
            return exited.status;
        }
    }

    platform::RecordingControls::Window& window(const CWnd& control) {
        return controls.window(control.GetSafeHwnd());
    }
    std::vector<std::string>& lines() { return window(dialog.m_messageList).lines; }
    bool buttonsEnabled() {
        return window(dialog.m_cancelButton).enabled && window(dialog.m_applyButton).enabled;
    }
    bool buttonsDisabled() {
        return !window(dialog.m_cancelButton).enabled && !window(dialog.m_applyButton).enabled;
    }

    CPatchDlg dialog;
};
