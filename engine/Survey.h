#pragma once
// What the product directory holds for each entry of a patch, found without
// changing anything.
#include "engine/DeferredDigests.h"
#include "engine/FileDigest.h"
#include "engine/PatchFormat.h"
#include "engine/fs/FileSystem.h"

#include <functional>
#include <string>
#include <vector>

namespace engine {

enum class EntryState {
    oldVersion,   // the entry is still to be done
    newVersion,   // the entry is done already
    kept,         // a directory to remove that holds files the patch does not know
    missing,      // the old file, or the directory a new one goes in, is not there
    wrongVersion, // something else is there
    symlink,      // the path goes through a symbolic link, which the engine does not follow
    unreadable,   // the system could not tell
};

struct EntrySurvey {
    EntrySurvey(EntryState state_ = EntryState::oldVersion, FsError error_ = FsError::none,
                std::size_t source_ = 0)
        : state(state_), error(error_), source(source_) {}

    EntryState state;
    FsError error;      // for EntryState::unreadable
    std::size_t source; // for EntryState::oldVersion: the source found
    NodeInfo node;      // what is at the entry's path
    // A name of the engine's own beside the entry (its new version or its
    // backup) that something already holds; only looked for when the entry
    // is still to be done.
    std::string workFile;
};

// `hashing` hears each file whose digest is being computed, with bytes done.
using HashProgress = std::function<void(const std::string& path, uint64_t done, uint64_t total)>;

// The state of every entry, in the patch's order. A file removed in one
// letter case and added in another (or becoming a directory) may be one name
// on the file system: the two entries then judge the one file between them.
// Files are digested on the pool's threads; with `deferred`, a large file to
// change whose size is its old version's alone is found at that version, and
// its digest left to `deferred` (see DeferredDigests.h).
std::vector<EntrySurvey> SurveyTree(FileSystem& fs, const std::string& directory,
                                    const Patch& patch, DigestPool& pool,
                                    const HashProgress& hashing = {},
                                    DeferredDigests* deferred = nullptr);

// A sentence about an entry that is neither its old nor its new version.
std::string DescribeState(const PatchEntry& entry, const EntrySurvey& survey);

} // namespace engine
