#pragma once
// The patch engine: applies a patch file to a product directory, checks which
// version a directory holds, and reads patch files for inspection. Everything
// goes through a FileSystem, so the same logic runs on every backend.
//
// An apply run, in order:
//  1. finishes or undoes a run that was interrupted (the journal says which);
//  2. reads and checks the whole patch file (nothing is touched if it fails);
//  3. checks every file it needs and the free space, before the first write;
//     entries already at their new version count as done;
//  4. writes each new version beside its file and checks its SHA-256;
//  5. replaces the files, keeping each old one as a backup, and only once all
//     are replaced deletes the backups. Any failure before that puts every
//     file back as it was; a crash is undone or finished by the next run.
// No file of the engine's own is left behind after a run that returns.
#include "engine/EngineResults.h"
#include "engine/PatchFormat.h"
#include "engine/Releases.h"
#include "engine/Survey.h"
#include "engine/fs/FileSystem.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace engine {

// The events of a run, in this order: patchFileChecked once; fileCount once;
// for each file written, fileStarted and then fileProgress at least at every
// whole percent and at the end. note may come at any time, and so may
// keepAlive, which says nothing but that the run goes on: no more than
// kKeepAliveIntervalMs (engine/KeepAlive.h) pass without an event, apart from
// one file-system call in progress.
class ApplyListener {
public:
    virtual ~ApplyListener() = default;
    // Whether the patch file passed every check; nothing has been changed yet.
    virtual void patchFileChecked(bool /*valid*/) {}
    virtual void fileCount(int32_t /*files*/) {}
    virtual void fileStarted(const std::string& /*path*/) {}
    // 0 .. PATCH_PROGRESS_FULL of the current file.
    virtual void fileProgress(int32_t /*value*/) {}
    // Something worth telling that is not a failure.
    virtual void note(const std::string& /*text*/) {}
    virtual void keepAlive() {}
    // Whether the caller lives on these events, like a window that paints
    // from inside them: the run then makes each call that may block for long
    // on a worker thread while keep-alives go out. A caller that only shows
    // progress spares the run those trips (two thread switches each).
    virtual bool livesOnEvents() const { return true; }
};

// Milliseconds from an arbitrary start, never going back.
using MonotonicClock = std::function<uint64_t()>;
MonotonicClock SteadyClock();

// `clock` paces the listener's keep-alives.
Outcome ApplyPatch(FileSystem& fs, const std::string& productDirectory,
                   const std::string& patchPath, ApplyListener& listener,
                   const MonotonicClock& clock = SteadyClock());

// Reads and checks a patch file; PATCH_RESULT_INVALID_PATCH when it fails.
Outcome LoadPatch(FileSystem& fs, const std::string& patchPath, Patch& patch);

// Which version of the patch's tree `productDirectory` holds, changing
// nothing: a release of the patch's baselines, the new one, a mix of them
// file by file, or neither (with the entries in the way). `hashing` hears
// the files being read.
Outcome VerifyTree(FileSystem& fs, const std::string& productDirectory,
                   const std::string& patchPath, TreeReport& report,
                   const HashProgress& hashing = {});

} // namespace engine
