/*
 * Carries one patch attempt from the button to its outcome. The located directory becomes the
 * command line, and the engine reports through the callback while its call blocks here. Its return
 * value then picks the ending: success ends the process, failure leaves the dialog ready for
 * another attempt.
 */
#include "patching/PatchRun.h"
#include "patching/CommandLine.h"
#include "patching/EngineCallback.h"
#include "patching/EngineErrorReport.h"
#include "patching/TargetLocator.h"
#include "patching/Texts.h"
#include "platform/CString.h"
#include "platform/EngineOps.h"
#include "platform/ResourceOps.h"
#include "platform/Services.h"
#include "platform/WindowsValues.h"
#include "ui/PatchDlg.h"
#include <string>

PatchCallback g_pfnCallBack = nullptr;

namespace {

// Every text the run shows goes to the status line, then to the end of the list.
void ShowStatus(CPatchDlg& dialog, const CString& text) {
    dialog.m_statusLine.SetWindowText(text);
    dialog.m_messageList.AppendLine(text);
}

} // namespace

void CPatchDlg::OnApplyPatch() {
    g_pfnCallBack = CallBack;

    char directory[patching::kPathTextSize];
    LocateTarget(*this, directory);

    CString patchFile;
    patchFile.LoadString(patching::IDS_PATCH_FILE_QUORLIND_1_1);
    char commandLine[patching::kPathTextSize];
    patching::BuildCommandLine(directory, patchFile, commandLine);

    // The callback pumps window messages during the engine call, so an enabled button could start
    // a second run inside this one.
    m_cancelButton.EnableWindow(FALSE);
    m_applyButton.EnableWindow(FALSE);

    CString status;
    status.LoadString(patching::IDS_PATCH_BEGINNING);
    ShowStatus(*this, status);

    // A count left by a failed run would inflate the next run's overall percentage.
    g_nFilesStarted = 0;
    const int32_t result = platform::engine().apply(commandLine, g_pfnCallBack, 1);
    // The list's painting may still be off here; without this flush the status lines below could
    // stay unseen behind the box.
    FinishProgressDisplay();

    if (result == PATCH_RESULT_OK) {
        status.LoadString(patching::IDS_PATCH_SUCCESSFUL);
        ShowStatus(*this, status);
        const std::string caption = platform::resources().applicationName();
        MessageBox(status, caption.c_str(), MB_OK);
        platform::Exit(0);
    }

    status.LoadString(patching::IDS_PATCH_FAILED);
    ShowStatus(*this, status);
    ReportEngineError(result);
    m_cancelButton.EnableWindow(TRUE);
    m_applyButton.EnableWindow(TRUE);
}

BOOL CPatchDlg::ReportEngineError(int nResult) {
    CEngineErrorReport report;
    report.Show(nResult);
    return TRUE;
}
