// The apply entry as the program calls it: command line, callback, flags.
#include "EngineTestSupport.h"
#include "engine/EngineResults.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace enginetest {
namespace {

struct CallbackEvent {
    int32_t code;
    bool hasData;
    int32_t value; // what the data points to, for the counting codes
    std::string text;
};
std::vector<CallbackEvent> g_events;

int32_t PATCH_STDCALL Record(int32_t code, void* data) {
    // Keep-alives come whenever the run is slow to report, which depends on
    // the machine's load: these tests look at the events that report.
    if (code == PATCH_MSG_KEEP_ALIVE)
        return code;
    CallbackEvent event{code, data != nullptr, 0, {}};
    if (data && (code == PATCH_MSG_FILE_PROGRESS || code == PATCH_MSG_FILE_COUNT))
        event.value = *static_cast<int32_t*>(data);
    if (data && code == PATCH_MSG_FILE_START)
        event.text = static_cast<const char*>(data);
    g_events.push_back(event);
    return code;
}

class PatchApplyTest : public PatchedProduct {
protected:
    void SetUp() override {
        product = scratch.path() / "Quorlind Product";
        makeTrees(MakeSmallTrees);
        fs::copy_file(patch, product / "qrl1_1.rtp");
        g_events.clear();
    }

    int32_t applyWith(const std::string& commandLine) {
        return PatchApply(commandLine.c_str(), Record, 1);
    }

    Snapshot productWithoutPatch() {
        Snapshot snapshot = TakeSnapshot(product);
        snapshot.erase("qrl1_1.rtp");
        return snapshot;
    }
};

TEST_F(PatchApplyTest, AppliesTheNamedPatchFromADirectoryWithBlanks) {
    // A trailing separator on the directory is allowed.
    std::string directory = product.string() + static_cast<char>(fs::path::preferred_separator);
    ASSERT_EQ(applyWith(directory + " qrl1_1.rtp"), PATCH_RESULT_OK);
    EXPECT_EQ(productWithoutPatch(), newSnapshot);

    ASSERT_FALSE(g_events.empty());
    EXPECT_EQ(g_events[0].code, PATCH_MSG_PATCH_FILE_STATUS);
    EXPECT_TRUE(g_events[0].hasData);
    ASSERT_GE(g_events.size(), 2u);
    EXPECT_EQ(g_events[1].code, PATCH_MSG_FILE_COUNT);
    EXPECT_EQ(g_events[1].value, 2);
    std::vector<std::string> started;
    int32_t last = -1;
    for (std::size_t i = 2; i < g_events.size(); ++i) {
        const CallbackEvent& event = g_events[i];
        if (event.code == PATCH_MSG_FILE_START) {
            started.push_back(event.text);
            last = -1;
            continue;
        }
        ASSERT_EQ(event.code, PATCH_MSG_FILE_PROGRESS);
        ASSERT_FALSE(started.empty()) << "progress before the first file";
        EXPECT_GT(event.value, last);
        EXPECT_LE(event.value, PATCH_PROGRESS_FULL);
        last = event.value;
    }
    EXPECT_EQ(last, PATCH_PROGRESS_FULL);
    std::string addedName = fs::path("fresh dir/new.txt").make_preferred().string();
    EXPECT_EQ(started, (std::vector<std::string>{"app.exe", addedName}));
}

TEST_F(PatchApplyTest, InvalidPatchIsReportedThroughTheCallbackFirst) {
    WriteFile(product / "qrl1_1.rtp", "not a patch");
    EXPECT_EQ(applyWith(product.string() + " qrl1_1.rtp"), PATCH_RESULT_INVALID_PATCH);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].code, PATCH_MSG_PATCH_FILE_STATUS);
    EXPECT_FALSE(g_events[0].hasData);
    EXPECT_EQ(productWithoutPatch(), oldSnapshot);

    g_events.clear();
    EXPECT_EQ(applyWith(product.string() + " missing.rtp"), PATCH_RESULT_INVALID_PATCH);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_FALSE(g_events[0].hasData);
}

TEST_F(PatchApplyTest, ArgumentsItCannotUseAreRefusedUntouched) {
    std::string good = product.string() + " qrl1_1.rtp";
    EXPECT_EQ(PatchApply(nullptr, Record, 1), PATCH_RESULT_BAD_ARGUMENTS);
    EXPECT_EQ(PatchApply(good.c_str(), nullptr, 1), PATCH_RESULT_BAD_ARGUMENTS);
    EXPECT_EQ(PatchApply(good.c_str(), Record, 0), PATCH_RESULT_BAD_ARGUMENTS);
    for (const char* line : {"", "nopatchfile", " qrl1_1.rtp", "C:\\QRL "})
        EXPECT_EQ(applyWith(line), PATCH_RESULT_BAD_ARGUMENTS) << line;
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(productWithoutPatch(), oldSnapshot);
}

#if defined(_WIN32)
TEST_F(PatchApplyTest, FileInUseIsRefusedWithTheProductUntouched) {
    HANDLE held = CreateFileA((product / "app.exe").string().c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    int32_t result = applyWith(product.string() + " qrl1_1.rtp");
    CloseHandle(held);
    EXPECT_EQ(result, PATCH_RESULT_FILE_IN_USE);
    EXPECT_EQ(productWithoutPatch(), oldSnapshot);
}

TEST_F(PatchApplyTest, ReadOnlyFilesAreReplacedAndTheirBackupsRemoved) {
    std::string file = (product / "app.exe").string();
    ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(applyWith(product.string() + " qrl1_1.rtp"), PATCH_RESULT_OK);
    EXPECT_EQ(productWithoutPatch(), newSnapshot);
}

// The program speaks the ANSI code page: the directory comes in it, and the
// names it shows go out in it, whatever the names are in the patch (UTF-8).
// Run in the code pages a test sets up (1252 by default, 932 under a Japanese
// locale); others have no expectations here.
TEST(PatchApplyCodePageTest, CommandLineAndShownNamesAreInTheAnsiCodePage) {
    struct CodePage {
        UINT number;
        const char* directoryUtf8; // the product folder
        std::string directoryAnsi;
        std::vector<std::string> shownAnsi; // Ölkarte.dat, 東京/地図.dat
    };
    const CodePage codePages[] = {
        {1252, "Zürich Daten", "Z\xFCrich Daten", {"\xD6lkarte.dat", "??\\??.dat"}},
        // 表 ends in the byte of a backslash: 0x95 0x5C.
        {932,
         "製品 一覧表",
         "\x90\xBB\x95\x69 \x88\xEA\x97\x97\x95\x5C",
         {"?lkarte.dat", "\x93\x8C\x8B\x9E\\\x92\x6E\x90\x7D.dat"}},
    };
    const CodePage* current = nullptr;
    for (const CodePage& page : codePages) {
        if (page.number == GetACP())
            current = &page;
    }
    if (!current)
        GTEST_SKIP() << "no expectations for code page " << GetACP();

    ScratchDir scratch;
    const fs::path oldRoot = scratch.path() / "old", newRoot = scratch.path() / "new";
    WriteFile(oldRoot / PathOfUtf8("Ölkarte.dat"), RandomBytes(4000, 1));
    WriteFile(newRoot / PathOfUtf8("Ölkarte.dat"), RandomBytes(3000, 1) + RandomBytes(900, 2));
    WriteFile(newRoot / PathOfUtf8("東京/地図.dat"), "neu");
    const fs::path product = scratch.path() / PathOfUtf8(current->directoryUtf8);
    ASSERT_TRUE(Build(oldRoot, newRoot, product.parent_path() / "qrl1_1.rtp").ok());
    CopyTree(oldRoot, product);
    fs::rename(product.parent_path() / "qrl1_1.rtp", product / "qrl1_1.rtp");

    // The scratch folder itself is ASCII: only the product folder needs the code page.
    std::string commandLine = scratch.str() + "\\" + current->directoryAnsi + " qrl1_1.rtp";
    g_events.clear();
    ASSERT_EQ(PatchApply(commandLine.c_str(), Record, 1), PATCH_RESULT_OK);
    std::vector<std::string> shown;
    for (const CallbackEvent& event : g_events) {
        if (event.code == PATCH_MSG_FILE_START)
            shown.push_back(event.text);
    }
    EXPECT_EQ(shown, current->shownAnsi);
    Snapshot patched = TakeSnapshot(product);
    patched.erase("qrl1_1.rtp");
    EXPECT_EQ(patched, TakeSnapshot(newRoot));
}
#endif

} // namespace
} // namespace enginetest
