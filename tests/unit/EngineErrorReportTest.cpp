/*
 * Feeds the engine's result codes to the failure report and checks the single message box each one
 * brings up. A few codes have a sentence of their own, the others appear as a hexadecimal id, and
 * the same advice text follows in both cases. Each turn installs its own recording doubles, calls
 * Show, reads the recorded box and then removes the doubles again.
 */
#include "patching/EngineErrorReport.h"
#include "patching/Texts.h"
#include "platform/Services.h"
#include "platform/WindowsValues.h"
#include "platform/recording/RecordingControls.h"
#include "platform/recording/RecordingResources.h"
#include <gtest/gtest.h>
#include <string>

namespace {

// Begins with a line break because it is appended directly to the case's first line.
constexpr char kTail[] = "\n*** Patch Failed ***\n\nPlease make sure that all of the patch files "
                         "were unzipped into the Quorlind executable directory.";

TEST(EngineErrorReportTest, FailureBoxExplainsTheResultUnownedWithTheApplicationName) {
    // The id is the result's 32-bit pattern in lower-case hexadecimal without leading zeros, so 16
    // gives 10 and -41 gives ffffffd7.
    struct Case {
        int result;
        const char* firstLine;
    } const cases[] = {
        {15, "Cannot find file that needs patching."},
        {36, "Trying to patch the wrong version of the file."},
        {41, "There is not enough free space available to apply this patch."},
        {1, "msg id = 1"},
        {16, "msg id = 10"},
        {35, "msg id = 23"},
        {37, "msg id = 25"},
        {40, "msg id = 28"},
        {42, "msg id = 2a"},
        {255, "msg id = ff"},
        {-1, "msg id = ffffffff"},
        {-41, "msg id = ffffffd7"},
    };
    for (const Case& c : cases) {
        platform::RecordingControls controls;
        platform::RecordingResources resources;
        resources.setStringTable(patching::StringTableText);
        resources.setApplicationName("Ztrpatch");
        platform::services().controls = &controls;
        platform::services().resources = &resources;

        EXPECT_EQ(CEngineErrorReport().Show(c.result), TRUE) << c.result;
        ASSERT_EQ(controls.messageBoxes.size(), 1u) << c.result;
        const platform::MessageBoxRecord& box = controls.messageBoxes[0];
        EXPECT_EQ(box.text, std::string(c.firstLine) + kTail) << c.result;
        EXPECT_EQ(box.owner, nullptr) << c.result;
        EXPECT_EQ(box.caption, "Ztrpatch") << c.result;
        EXPECT_EQ(box.type, static_cast<unsigned>(MB_ICONHAND)) << c.result;
        EXPECT_FALSE(controls.exited) << c.result;
        // The doubles are locals of this turn, so the service pointers are cleared before they go
        // out of scope.
        platform::services() = {};
    }
}

} // namespace
