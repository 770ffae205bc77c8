// The engine's apply entry, as the program calls it: "DIRECTORY PATCHFILE",
// the callback, and 1.
#include "engine/AnsiCodePage.h"
#include "engine/CommandLine.h"
#include "engine/Engine.h"

#include <new>

namespace {

// Hands the engine's events to the program's callback.
class CallbackListener : public engine::ApplyListener {
public:
    explicit CallbackListener(PatchCallback callback) : callback_(callback) {}

    void patchFileChecked(bool valid) override {
        static int32_t status = 1;
        callback_(PATCH_MSG_PATCH_FILE_STATUS, valid ? &status : nullptr);
    }
    void fileCount(int32_t files) override { callback_(PATCH_MSG_FILE_COUNT, &files); }
    void fileStarted(const std::string& path) override {
        // The program shows the name in its own code page.
        std::string name = engine::AnsiFromUtf8(engine::DisplayPath(path));
        callback_(PATCH_MSG_FILE_START, name.data());
    }
    void fileProgress(int32_t value) override { callback_(PATCH_MSG_FILE_PROGRESS, &value); }
    void keepAlive() override { callback_(PATCH_MSG_KEEP_ALIVE, nullptr); }

private:
    PatchCallback callback_;
};

} // namespace

extern "C" int32_t PATCH_STDCALL PatchApply(const char* commandLine, PatchCallback callback,
                                            int32_t flags) {
    engine::ApplyCommand command;
    if (!callback || flags != 1 || !commandLine ||
        !engine::ParseApplyCommand(engine::Utf8FromAnsi(commandLine), command))
        return PATCH_RESULT_BAD_ARGUMENTS;
    // Nothing may unwind into the caller, which is not C++.
    try {
        CallbackListener listener(callback);
        return engine::ApplyPatch(engine::SystemFileSystem(), command.directory, command.patchPath,
                                  listener)
            .result;
    } catch (const std::bad_alloc&) {
        return PATCH_RESULT_OUT_OF_MEMORY;
    } catch (...) {
        return PATCH_RESULT_IO_ERROR;
    }
}
