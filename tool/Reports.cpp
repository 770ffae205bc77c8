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
    case engine::TreeVersion::neither:
        break;
    }
    return "neither";
}

std::string PatchInfoJson(const std::string& patchFile, const engine::Patch& patch) {
    JsonWriter json;
    json.beginObject()
        .key("file")
        .value(patchFile)
        .key("formatVersion")
        .value(patch.version)
        .key("size")
        .value(patch.fileSize)
        .key("sha256")
        .value(engine::DigestHex(patch.digest))
        .key("entries")
        .beginArray();
    for (const engine::PatchEntry& entry : patch.entries) {
        json.beginObject()
            .key("kind")
            .value(engine::ChangeKindName(entry.kind))
            .key("path")
            .value(entry.path);
        if (engine::HasOldFile(entry.kind))
            json.key("oldSize")
                .value(entry.oldSize)
                .key("oldSha256")
                .value(engine::DigestHex(entry.oldDigest));
        if (engine::HasNewFile(entry.kind))
            json.key("newSize")
                .value(entry.newSize)
                .key("newSha256")
                .value(engine::DigestHex(entry.newDigest));
        if (engine::HasNewFile(entry.kind))
            json.key("executable").boolean((entry.flags & engine::kEntryExecutable) != 0);
        if (engine::HasStream(entry.kind))
            json.key("streamLength").value(entry.streamLength);
        if (!entry.references.empty()) {
            json.key("references").beginArray();
            for (uint32_t reference : entry.references)
                json.value(patch.entries[reference].path);
            json.endArray();
        }
        json.endObject();
    }
    json.endArray().endObject();
    return json.text();
}

std::string VerifyJson(const std::string& directory, const std::string& patchFile,
                       engine::TreeVersion version, const std::vector<std::string>& differences) {
    JsonWriter json;
    json.beginObject()
        .key("directory")
        .value(directory)
        .key("patch")
        .value(patchFile)
        .key("state")
        .value(TreeVersionName(version))
        .key("differences")
        .beginArray();
    for (const std::string& difference : differences)
        json.value(difference);
    json.endArray().endObject();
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
