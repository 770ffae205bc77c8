#include "patching/EngineCallback.h"
#include "patching/Texts.h"
#include "platform/ClockOps.h"
#include "platform/ControlOps.h"
#include "platform/Services.h"
#include "platform/WindowsValues.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

// Texts are cut to their buffers on purpose (see kTextSize).
#pragma GCC diagnostic ignored "-Wformat-truncation"

CString g_strCurrentFile;
int32_t g_nTotalFiles = 0;
int32_t g_nFilesStarted = 0;
CListBox* g_pMessageList = nullptr;
CProgressCtrl* g_pProgressBar = nullptr;
CStatic* g_pStatusLine = nullptr;

namespace {

// Every text the callback builds or reads holds at most 259 characters; snprintf
// cuts a longer one, so nothing is ever written past a buffer.
constexpr int kTextSize = 260;

// What the events changed since the last tick, not shown yet.
struct PendingDisplay {
    // Lines were added to the list, whose painting is off until the tick.
    bool listFrozen = false;
    bool selectionPending = false;
    int selection = -1;
    bool overallPending = false;
    int32_t overall = 0;
    // Until the first tick of a run, the next change is shown at once.
    bool ticked = false;
    uint32_t lastTick = 0;

    bool any() const { return listFrozen || selectionPending || overallPending; }
};

PendingDisplay g_pending;

void AppendToList(const char* line) {
    if (!g_pending.listFrozen) {
        g_pMessageList->SetRedraw(FALSE);
        g_pending.listFrozen = true;
    }
    g_pMessageList->AppendLine(line);
}

// Paints the list once with its new lines and its selection, then moves the
// bar and sets the status text. The last line is selected while the list is
// still frozen, so that scrolling to it paints nothing: turning painting back
// on then updates the scroll bar once, and the repaint draws the lines once.
// The list stays paintable until the next line comes, so that a window moved
// over it meanwhile leaves no hole.
void ShowPending() {
    if (g_pending.selectionPending) {
        g_pMessageList->SelectLine(g_pending.selection);
    }
    if (g_pending.listFrozen) {
        g_pMessageList->SetRedraw(TRUE);
        g_pMessageList->RedrawWindow();
    }
    if (g_pending.overallPending) {
        g_pProgressBar->SetProgressPos(g_pending.overall);
        char status[kTextSize];
        std::snprintf(status, sizeof status, szRunProgressFormat, g_pending.overall);
        g_pStatusLine->SetWindowText(status);
    }
    g_pending.listFrozen = false;
    g_pending.selectionPending = false;
    g_pending.overallPending = false;
}

// Shows what is pending once kProgressTickMs have passed since the last tick.
void TickProgressDisplay() {
    if (!g_pending.any()) {
        return;
    }
    const uint32_t now = platform::clock().milliseconds();
    if (g_pending.ticked && now - g_pending.lastTick < kProgressTickMs) {
        return;
    }
    ShowPending();
    g_pending.ticked = true;
    g_pending.lastTick = now;
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equality with A-Z matching a-z and every other byte as it is.
bool EqualIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (AsciiLower(*a) != AsciiLower(*b)) {
            return false;
        }
    }
    return *a == *b;
}

// The current file's percentage, truncated toward zero. Computed in 64 bits so
// that no value overflows: a value beyond what the engine can mean keeps its
// true, out-of-range percentage, and the range test drops it.
int32_t FilePercentage(int32_t value) {
    return static_cast<int32_t>(int64_t{value} * 100 / PATCH_PROGRESS_FULL);
}

// Each earlier file counts a whole share, the current one its percentage of a
// share: two truncating divisions and their sum, passed on even outside 0-100.
int32_t OverallPercentage(int32_t filePercentage) {
    const int64_t total = g_nTotalFiles;
    const int64_t overall =
        (int64_t{g_nFilesStarted} * 100 - 100) / total + int64_t{filePercentage} / total;
    return static_cast<int32_t>(std::clamp<int64_t>(overall, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// The progress line of `fileName` at `percentage`. A name too long for the line
// is cut, not the line's end: lines of one file then still differ by their
// percentage, so the duplicate test keeps letting the file's progress through.
void FormatProgressLine(char (&line)[kTextSize], const char* fileName, int32_t percentage) {
    const int length = std::snprintf(line, sizeof line, szFileProgressFormat, fileName, percentage);
    if (length < kTextSize) {
        return;
    }
    const int tailLength = length - static_cast<int>(std::strlen(fileName));
    const int nameRoom = std::max(0, kTextSize - 1 - tailLength);
    char cutName[kTextSize];
    std::snprintf(cutName, static_cast<std::size_t>(nameRoom) + 1, "%s", fileName);
    std::snprintf(line, sizeof line, szFileProgressFormat, cutName, percentage);
}

// The last line of the message list; an empty list gives an empty line.
void ReadLastLine(int lineCount, char (&lastLine)[kTextSize]) {
    lastLine[0] = '\0';
    if (lineCount > 0) {
        g_pMessageList->GetLine(lineCount - 1, lastLine, sizeof lastLine);
    }
}

void OnFileCount(int32_t fileCount) {
    char line[kTextSize];
    std::snprintf(line, sizeof line, szFileCountFormat, fileCount);
    AppendToList(line);
    g_nTotalFiles = fileCount;
}

void OnFileStart(const char* fileName) {
    char line[kTextSize];
    std::snprintf(line, sizeof line, szPatchingFormat, fileName);
    g_strCurrentFile = fileName;
    AppendToList(line);
    ++g_nFilesStarted;
}

void OnFileProgress(int32_t value) {
    const int lineCount = g_pMessageList->GetLineCount();
    const int32_t percentage = FilePercentage(value);

    char progressLine[kTextSize];
    FormatProgressLine(progressLine, g_strCurrentFile, percentage);
    // Only the last line is read, so an event costs the same however long the list.
    char lastLine[kTextSize];
    ReadLastLine(lineCount, lastLine);
    if (EqualIgnoringCase(lastLine, progressLine)) {
        return;
    }
    if (percentage < 0 || percentage > 100) {
        return;
    }

    AppendToList(progressLine);
    g_pending.selectionPending = true;
    g_pending.selection = g_pMessageList->GetLineCount() - 1;

    // Until a file count arrives (or after a count of 0) there is no whole to
    // measure against: the line is added, the bar and the status line keep
    // what they show.
    if (g_nTotalFiles == 0) {
        return;
    }
    g_pending.overallPending = true;
    g_pending.overall = OverallPercentage(percentage);
}

} // namespace

void FinishProgressDisplay() {
    ShowPending();
    g_pending.ticked = false;
}

void AbortPatchApplication(const char* pszReason) {
    FinishProgressDisplay();
    CString hint;
    hint.LoadString(patching::IDS_UNZIP_HINT_QUORLIND);
    CString headline;
    headline.LoadString(patching::IDS_PATCH_ABORTED);
    char text[kTextSize];
    std::snprintf(text, sizeof text, szReportFormat, pszReason, headline.c_str(), hint.c_str());
    platform::UnownedMessageBox(text, MB_ICONHAND);
    platform::Exit(-1);
}

extern "C" int32_t PATCH_STDCALL CallBack(int32_t code, void* data) {
    platform::controls().pumpMessages(kCallbackPumpLimit);
    // A null data with the codes that read it is outside the engine's contract;
    // such an event is ignored rather than read.
    switch (code) {
    case PATCH_MSG_FILE_COUNT:
        if (data) {
            OnFileCount(*static_cast<const int32_t*>(data));
        }
        break;
    case PATCH_MSG_FILE_START:
        if (data) {
            OnFileStart(static_cast<const char*>(data));
        }
        break;
    case PATCH_MSG_FILE_PROGRESS:
        if (data) {
            OnFileProgress(*static_cast<const int32_t*>(data));
        }
        break;
    case PATCH_MSG_PATCH_FILE_STATUS:
        if (!data) {
            AbortPatchApplication(szInvalidPatchFile);
        }
        break;
    default:
        break;
    }
    TickProgressDisplay();
    return code;
}
