/*
 * Turns a failed engine result into one message box: a known result is explained by a string-table
 * text, any other by its number, and both share the same headline and hint.
 */
#include "patching/EngineErrorReport.h"
#include "patching/Texts.h"
#include "platform/CString.h"
#include "platform/Controls.h"
#include "platform/PatchEngine.h"
#include "platform/WindowsValues.h"
#include <cstdio>

namespace {

// The string-table entry explaining `result`, or 0 where it has none.
unsigned ReasonId(int result) {
    switch (result) {
    case PATCH_RESULT_FILE_NOT_FOUND:
        return patching::IDS_FILE_NOT_FOUND;
    case PATCH_RESULT_WRONG_VERSION:
        return patching::IDS_WRONG_VERSION;
    case PATCH_RESULT_DISK_FULL:
        return patching::IDS_NOT_ENOUGH_SPACE;
    default:
        return 0;
    }
}

} // namespace

BOOL CEngineErrorReport::Show(int nResult) {
    CString hint;
    hint.LoadString(patching::IDS_UNZIP_HINT_QUORLIND);
    CString headline;
    headline.LoadString(patching::IDS_PATCH_FAILED);

    // Every text here is a fixed one of a few hundred characters at most.
    char text[512];
    // 0 stands for "no reason", so a reason's string-table ID must never be 0.
    if (const unsigned reasonId = ReasonId(nResult)) {
        CString reason;
        reason.LoadString(reasonId);
        std::snprintf(text, sizeof text, szReportFormat, reason.c_str(), headline.c_str(),
                      hint.c_str());
    } else {
        // The cast lets a negative result print as its bit pattern: -1 shows as eight hexadecimal
        // F digits.
        std::snprintf(text, sizeof text, szCodeReportFormat, static_cast<unsigned>(nResult),
                      headline.c_str(), hint.c_str());
    }
    platform::UnownedMessageBox(text, MB_ICONHAND);
    return TRUE;
}
