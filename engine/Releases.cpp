/*
 * Condenses the surveyed state of each entry into one verdict on the tree. Each file contributes a
 * bit mask of the baselines that fit it, and the intersection of these masks leaves the releases
 * that fit the whole product. An entry in neither the old nor the new state overrides everything
 * else. The per-file list is gathered along the way, but survives only in a mixed report.
 */
#include "engine/Releases.h"

namespace engine {
namespace {

std::vector<std::string> Names(const Patch& patch, uint32_t releases) {
    std::vector<std::string> names;
    for (std::size_t b = 0; b < patch.baselines.size(); ++b) {
        if (releases & (uint32_t{1} << b))
            names.push_back(patch.baselines[b]);
    }
    return names;
}

// The baselines that hold what the survey found for a file.
uint32_t ReleasesOf(const PatchEntry& entry, const EntrySurvey& survey) {
    if (survey.state == EntryState::oldVersion)
        return entry.source(survey.source).releases;
    // The new version (or, for a removed file, no file): every baseline that
    // none of the sources names.
    uint32_t named = 0;
    for (std::size_t s = 0; s < entry.sourceCount(); ++s)
        named |= entry.source(s).releases;
    // Bits beyond the last baseline are set here too; the caller's mask and the loop in Names
    // ignore them. With three baselines and sources naming 0b001 and 0b010, only 0b100 matters.
    return ~named;
}

} // namespace

TreeReport ReportReleases(const Patch& patch, const std::vector<EntrySurvey>& states) {
    TreeReport report;
    // Shifting a 32-bit value by 32 is undefined, so a full set of baselines is handled apart.
    // Three baselines give 0b111.
    uint32_t common =
        patch.baselines.size() >= 32 ? UINT32_MAX : (uint32_t{1} << patch.baselines.size()) - 1;
    bool allNew = true;
    for (std::size_t i = 0; i < states.size(); ++i) {
        const PatchEntry& entry = patch.entries[i];
        const EntryState state = states[i].state;
        if (state == EntryState::kept)
            continue;
        if (state != EntryState::oldVersion && state != EntryState::newVersion) {
            report.differences.push_back(DescribeState(entry, states[i]));
            continue;
        }
        allNew = allNew && state == EntryState::newVersion;
        // Directories carry no release bits to intersect, but their state has already counted
        // towards `allNew`.
        if (IsDirectoryKind(entry.kind))
            continue;
        const uint32_t releases = ReleasesOf(entry, states[i]);
        common &= releases;
        report.files.push_back({entry.path, state == EntryState::newVersion
                                                ? std::vector<std::string>{}
                                                : Names(patch, releases)});
    }
    if (!report.differences.empty()) {
        report.version = TreeVersion::neither;
        report.files.clear();
    } else if (allNew) {
        report.version = TreeVersion::newVersion;
        report.files.clear();
    } else if (common != 0) {
        report.version = TreeVersion::oldVersion;
        report.releases = Names(patch, common);
        report.files.clear();
    } else {
        report.version = TreeVersion::mixed;
    }
    return report;
}

} // namespace engine
