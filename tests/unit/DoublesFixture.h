#pragma once
// The base of the unit tests' fixtures: every backend's recording double
// installed, the resources double reading the program's string table, and the
// progress state empty, both before each test and after it, so that no test
// sees another's controls or counts.
#include "patching/EngineCallback.h"
#include "patching/PatchRun.h"
#include "patching/Texts.h"
#include "platform/Services.h"
#include "platform/recording/RecordingClock.h"
#include "platform/recording/RecordingControls.h"
#include "platform/recording/RecordingDialogs.h"
#include "platform/recording/RecordingEngine.h"
#include "platform/recording/RecordingResources.h"
#include "platform/recording/RecordingSystem.h"
#include <gtest/gtest.h>
#include <string>

class DoublesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Services& installed = platform::services();
        installed.controls = &controls;
        installed.clock = &clock;
        installed.dialogs = &dialogs;
        installed.resources = &resources;
        installed.engine = &engine;
        installed.system = &system;
        resources.setStringTable(patching::StringTableText);
        resources.setApplicationName("ZtrPatch");
        ResetProgressState();
    }

    void TearDown() override {
        ResetProgressState();
        platform::services() = {};
    }

    static void ResetProgressState() {
        g_strCurrentFile.Empty();
        g_nTotalFiles = 0;
        g_nFilesStarted = 0;
        g_pMessageList = nullptr;
        g_pProgressBar = nullptr;
        g_pStatusLine = nullptr;
        g_pfnCallBack = nullptr;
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
