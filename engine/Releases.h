#pragma once
// Which of a patch's releases a product directory holds, file by file.
#include "engine/EngineResults.h"
#include "engine/PatchFormat.h"
#include "engine/Survey.h"

#include <string>
#include <vector>

namespace engine {

enum class TreeVersion {
    oldVersion, // every file as one of the baselines has it
    newVersion, // every file at the new version
    mixed,      // each file at some baseline's version or the new one, but no one release
    neither,    // some file at none of them
};

struct FileRelease {
    std::string path;
    // The baselines whose version of the file is there; none for the new version.
    std::vector<std::string> releases;
};

struct TreeReport {
    TreeVersion version = TreeVersion::neither;
    // oldVersion: the baselines the whole product matches (two only when
    // they hold the same files).
    std::vector<std::string> releases;
    // mixed: every file of the patch and whose version it is.
    std::vector<FileRelease> files;
    // neither: a sentence about each entry in the way.
    std::vector<std::string> differences;
};

// Reads the surveyed states of `patch`'s entries as a report.
TreeReport ReportReleases(const Patch& patch, const std::vector<EntrySurvey>& states);

} // namespace engine
