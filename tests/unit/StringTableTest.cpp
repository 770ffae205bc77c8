/*
 * Loads texts by number through CString from the patch program's string table and checks both the
 * wording and which numbers exist. The fixture puts the table into a resources double and
 * publishes it as the service before each test.
 */
#include "patching/Texts.h"
#include "platform/CString.h"
#include "platform/Services.h"
#include "platform/recording/RecordingResources.h"
#include <gtest/gtest.h>

namespace {

class StringTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        resources.setStringTable(patching::StringTableText);
        platform::services().resources = &resources;
    }
    // The double is a member of the fixture and goes away with it, so the pointer is withdrawn
    // first.
    void TearDown() override { platform::services().resources = nullptr; }
    platform::RecordingResources resources;
};

TEST_F(StringTableTest, EntriesLoadByNumberExactlyAsWritten) {
    struct Case {
        unsigned id;
        const char* text;
    } const cases[] = {
        {patching::IDS_ABOUT_MENU, "&About ZtrPatch..."},
        {patching::IDS_PRESS_APPLY, "Press 'Apply Patch' to start patch."},
        {patching::IDS_PATCH_SUCCESSFUL, "Patch process successful !!!"},
        {patching::IDS_PATCH_FILE_ZENTORRA_1_1, "ztr1_1.RTP"},
        {patching::IDS_PATCH_FILE_QUORLIND_1_1, "qrl1_1.rtp"},
        {patching::IDS_FIND_EXE_ZENTORRA, "Find Ztr.exe"},
    };
    for (const Case& c : cases) {
        CString text;
        EXPECT_TRUE(text.LoadString(c.id)) << c.id;
        EXPECT_STREQ(text, c.text) << c.id;
    }
}

TEST_F(StringTableTest, NumbersWithoutEntryGiveEmptyText) {
    // 100 and 127 lie just outside the table and 113 is the gap within it.
    for (unsigned id : {100u, 113u, 127u, 0u, 61440u}) {
        // Starts with text, to show that a failed load empties the string.
        CString text("left over");
        EXPECT_FALSE(text.LoadString(id)) << id;
        EXPECT_TRUE(text.IsEmpty()) << id;
    }
}

TEST_F(StringTableTest, TableRunsFrom101To126WithoutGaps113Excepted) {
    for (unsigned id = 101; id <= 126; ++id) {
        // Only presence is compared here, so the gap at 113 must stay a gap.
        EXPECT_EQ(patching::StringTableText(id) != nullptr, id != 113) << id;
    }
}

} // namespace
