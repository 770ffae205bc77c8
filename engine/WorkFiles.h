#pragma once
// Names of the files the engine keeps in the product directory while it works.
// A patch may not name any of them.
#include "engine/PatchPath.h"
#include "engine/fs/FileSystem.h"

#include <string>

namespace engine {

// The new version of a file, written beside it before it replaces it.
constexpr const char* kNewSuffix = ".~ztrnew";
// The replaced version of a file, kept until the whole patch is committed.
constexpr const char* kBackupSuffix = ".~ztrold";
// The bytes a file updated where it is had before (UndoRecord.h), kept as long.
constexpr const char* kUndoSuffix = ".~ztrundo";
// What the current run has done so far, in the product directory's top level.
constexpr const char* kJournalName = "~ztrpatch.journal";
// A journal being written; it takes effect when renamed to kJournalName.
constexpr const char* kJournalTempName = "~ztrpatch.journal.~ztrnew";

// The work file `suffix` (kNewSuffix, kBackupSuffix, kUndoSuffix) of the file `target`:
// `target` + `suffix`, unless that last name would pass what file systems hold
// (255 UTF-16 units on Windows, 255 bytes on most others). Then the name is
// cut, at a character's end, and a digest of the whole name keeps it apart
// from its neighbours': "<start of the name>~<8 hex digits><suffix>".
std::string WorkFilePath(const std::string& target, const char* suffix);

inline bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Whether a patch path collides with the engine's own files (letter case ignored).
inline bool IsWorkFilePath(const std::string& path) {
    std::string folded = FoldCase(path);
    return EndsWith(folded, FoldCase(kNewSuffix)) || EndsWith(folded, FoldCase(kBackupSuffix)) ||
           EndsWith(folded, FoldCase(kUndoSuffix)) || folded == FoldCase(kJournalName) ||
           folded == FoldCase(kTreeLockName);
}

} // namespace engine
