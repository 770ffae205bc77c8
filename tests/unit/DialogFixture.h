#pragma once
// The program's dialogs on the recording doubles: the dialog manager double
// knows templates 100 and 102 with the controls and texts of the resource
// script, and every backend the dialogs reach is installed (the product is
// not registered: tests of the patch run register it).
#include "patching/EngineCallback.h"
#include "platform/Services.h"
#include "platform/WindowsConstants.h"
#include "platform/recording/RecordingClock.h"
#include "platform/recording/RecordingControls.h"
#include "platform/recording/RecordingDialogs.h"
#include "platform/recording/RecordingEngine.h"
#include "platform/recording/RecordingResources.h"
#include "platform/recording/RecordingSystem.h"
#include "ui/resource.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

inline constexpr char kTemplateStatusText[] = "Press \"Apply Patch\" to start patch";

class DialogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Services& installed = platform::services();
        installed.controls = &controls;
        installed.clock = &clock;
        installed.dialogs = &dialogs;
        installed.resources = &resources;
        installed.engine = &engine;
        installed.system = &system;
        resources.setApplicationName("ZtrPatch");

        dialogs.defineTemplate(IDD_ABOUTBOX, {"About Zentorra Patch 1.2",
                                              326,
                                              163,
                                              {{IDC_ABOUT_ICON, "", IDR_MAINFRAME},
                                               {IDC_VERSION_TEXT, "Zentorra Patch Version 1.2"},
                                               {IDC_NOTICE_TEXT, "Copyright (C) 2026"},
                                               {IDOK, "OK"}}});
        dialogs.defineTemplate(IDD_PATCH_DIALOG, {"",
                                                  318,
                                                  225,
                                                  {{IDC_PROGRESS, "Progress1"},
                                                   {IDC_STATUS_LINE, kTemplateStatusText},
                                                   {IDC_MESSAGE_LIST, ""},
                                                   {IDC_APPLY_PATCH, "Apply Patch"},
                                                   {IDCANCEL, "Cancel"}}});
    }

    void TearDown() override {
        g_pMessageList = nullptr;
        g_pProgressBar = nullptr;
        g_pStatusLine = nullptr;
        platform::services() = {};
    }

    platform::RecordingControls::Window& window(platform::WindowHandle handle) {
        return controls.window(handle);
    }
    std::string text(platform::WindowHandle handle) { return controls.window(handle).text; }

    platform::RecordingClock clock;
    platform::RecordingControls controls;
    platform::RecordingDialogs dialogs{controls};
    platform::RecordingResources resources;
    platform::RecordingEngine engine;
    platform::RecordingSystem system;
};
