/*
 * Renders what the engine found in a patch or a product tree as text or JSON; the functions return
 * strings and print nothing themselves. Each JSON function drives one JsonWriter from the first
 * brace to the last, and the helpers that take the writer by reference carry on where the caller
 * stopped, so the order of calls is the order of the output. Release sets arrive either as lists
 * of names or as bit masks, which BaselineNames turns into names through the patch's own list.
 */
#include "tool/Reports.h"

#include "ZtrVersion.h"
#include "engine/Sha256.h"
#include "engine/delta/Format.h"
#include "tool/Json.h"

namespace tool {

const char* TreeVersionName(engine::TreeVersion version) {
    switch (version) {
    case engine::TreeVersion::oldVersion:
        return "old";
    case engine::TreeVersion::newVersion:
        return "new";
    case engine::TreeVersion::mixed:
        return "mixed";
    case engine::TreeVersion::neither:
        break;
    }
    // Reached for neither and for a value outside the enumeration. The switch has no default, so a
    // compiler can warn when a new enumerator is not handled.
    return "neither";
}

namespace {

std::string JoinNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Writes one complete array value, so the caller must have just written a key. An empty list still
// gives an array, and the member is never left without a value.
void NamesJson(JsonWriter& json, const std::vector<std::string>& names) {
    json.beginArray();
    for (const std::string& name : names)
        json.value(name);
    json.endArray();
}

// The releases whose bits are set in `releases`.
std::vector<std::string> BaselineNames(const engine::Patch& patch, uint32_t releases) {
    // Bit b stands for patch.baselines[b], so the names come out in the patch's order: a mask of 5
    // (bits 0 and 2) gives the first and third names. The mask has 32 bits, which limits the list
    // to 32 baselines.
    std::vector<std::string> names;
    for (std::size_t b = 0; b < patch.baselines.size(); ++b) {
        if (releases & (uint32_t{1} << b))
            names.push_back(patch.baselines[b]);
    }
    return names;
}

// The releases an entry's own fields are for, and its further sources.
void OtherSourcesJson(JsonWriter& json, const engine::Patch& patch,
                      const engine::PatchEntry& entry) {
    // An entry without sources adds no members at all, not even an empty releases list.
    if (entry.sourceCount() == 0)
        return;
    json.key("releases");
    NamesJson(json, BaselineNames(patch, entry.releases));
    if (entry.bridge)
        json.key("bridgeTo").value(uint64_t{entry.bridgeTo});
    if (entry.deflateForm)
        json.key("deflateFormSize").value(entry.formSize);
    if (entry.otherSources.empty())
        return;
    json.key("otherSources").beginArray();
    for (const engine::PatchSource& source : entry.otherSources) {
        json.beginObject();
        // A source is either "old": "none" or a size with a digest, so a reader can tell an absent
        // file from an empty one.
        if (source.absent)
            json.key("old").value("none");
        else
            json.key("oldSize")
                .value(source.oldSize)
                .key("oldDigest")
                .value(engine::DigestHex(source.oldDigest));
        // Whether there is a stream depends on the entry's kind, so it holds for all its sources
        // alike; the length is each source's own.
        if (engine::HasStream(entry.kind))
            json.key("streamLength").value(source.streamLength);
        json.key("releases");
        NamesJson(json, BaselineNames(patch, source.releases));
        if (source.bridge)
            json.key("bridgeTo").value(uint64_t{source.bridgeTo});
        if (source.deflateForm)
            json.key("deflateFormSize").value(source.formSize);
        json.endObject();
    }
    json.endArray();
}

} // namespace

std::string VerifyText(const engine::TreeReport& report) {
    std::string text = TreeVersionName(report.version);
    if (report.version == engine::TreeVersion::oldVersion)
        text += " " + JoinNames(report.releases);
    text += "\n";
    for (const engine::FileRelease& file : report.files)
        text +=
            file.path + ": " + (file.releases.empty() ? "new" : JoinNames(file.releases)) + "\n";
    return text;
}

std::string PatchInfoJson(const std::string& patchFile, const engine::Patch& patch) {
    JsonWriter json;
    // The chain ends on a key whose value is still due; the NamesJson call after it supplies the
    // array.
    json.beginObject()
        .key("file")
        .value(patchFile)
        .key("formatVersion")
        .value(patch.version)
        .key("size")
        .value(patch.fileSize)
        .key("digest")
        .value(engine::DigestHex(patch.digest))
        .key("baselines");
    NamesJson(json, patch.baselines);
    json.key("entries").beginArray();
    for (const engine::PatchEntry& entry : patch.entries) {
        json.beginObject()
            .key("kind")
            .value(engine::ChangeKindName(entry.kind))
            .key("path")
            .value(entry.path);
        if (engine::HasOldFile(entry.kind))
            json.key("oldSize")
                .value(entry.oldSize)
                .key("oldDigest")
                .value(engine::DigestHex(entry.oldDigest));
        if (engine::HasNewFile(entry.kind))
            json.key("newSize")
                .value(entry.newSize)
                .key("newDigest")
                .value(engine::DigestHex(entry.newDigest));
        if (engine::HasNewFile(entry.kind))
            json.key("executable").boolean((entry.flags & engine::kEntryExecutable) != 0);
        if (engine::HasStream(entry.kind))
            json.key("streamLength").value(entry.streamLength);
        if (!entry.references.empty()) {
            json.key("references").beginArray();
            // References are indexes into patch.entries; they are written as paths so that a
            // reader need not count entries.
            for (uint32_t reference : entry.references)
                json.value(patch.entries[reference].path);
            json.endArray();
        }
        OtherSourcesJson(json, patch, entry);
        json.endObject();
    }
    json.endArray().endObject();
    return json.text();
}

// The releases, files and differences arrays are written whatever the state is, empty where they
// don't apply, so a script can read them without first testing for the key.
std::string VerifyJson(const std::string& directory, const std::string& patchFile,
                       const engine::TreeReport& report) {
    JsonWriter json;
    json.beginObject()
        .key("directory")
        .value(directory)
        .key("patch")
        .value(patchFile)
        .key("state")
        .value(TreeVersionName(report.version))
        .key("releases");
    NamesJson(json, report.releases);
    json.key("files").beginArray();
    for (const engine::FileRelease& file : report.files) {
        json.beginObject().key("path").value(file.path).key("releases");
        NamesJson(json, file.releases);
        json.endObject();
    }
    json.endArray().key("differences");
    NamesJson(json, report.differences);
    json.endObject();
    return json.text();
}

std::string VersionText() {
    // The engine reads exactly the format version it writes.
    const std::string format = std::to_string(engine::kFormatVersion);
    const std::string stream = std::to_string(delta::format::kStreamVersion);
    return std::string("patchtool ") + ZTR_VERSION_TEXT + "\n" +
           "patch file format: reads version " + format + ", writes version " + format + "\n" +
           "delta stream format: reads version " + stream + ", writes version " + stream + "\n";
}

} // namespace tool
