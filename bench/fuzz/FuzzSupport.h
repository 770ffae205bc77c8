#pragma once
// Pieces the harnesses share: sealing fuzzed bytes so that they pass the
// digest checks and reach the parsers behind them, the sample product tree
// and the small old file of the codec harness.
#include "engine/FileDigest.h"
#include "engine/PatchFormat.h"
#include "engine/Sha256.h"
#include "engine/delta/Delta.h"
#include "engine/fs/testing/MemoryFileSystem.h"

#include <cstring>
#include <string>
#include <utility>

namespace fuzz {

using engine::Bytes;
using engine::MemoryFile;
using engine::MemoryFileSystem;

// An old version for the decoder that traps on any read outside it.
class OldFile : public delta::Source {
public:
    explicit OldFile(const Bytes& data) : data_(data) {}
    uint64_t size() const override { return data_.size(); }
    bool readAt(uint64_t offset, void* buffer, std::size_t length) override {
        if (offset > data_.size() || length > data_.size() - offset)
            __builtin_trap(); // the decoder read outside the old version
        if (length > 0)
            std::memcpy(buffer, data_.data() + offset, length);
        return true;
    }

private:
    const Bytes& data_;
};

// Sets a patch file's size field and digest to what its bytes call for.
inline void SealPatch(Bytes& patch) {
    if (patch.size() < engine::kHeaderSize)
        return;
    const auto digestField = patch.begin() + engine::kDigestOffset;
    std::fill(digestField, digestField + sizeof(engine::Digest), uint8_t{0});
    engine::Digest digest = engine::DigestOfBytes(patch.data(), patch.size());
    std::copy(digest.begin(), digest.end(), digestField);
}

// Sets a journal's trailing digest to that of the bytes before it.
inline void SealJournal(Bytes& journal) {
    if (journal.size() < 32)
        return;
    engine::Sha256 sha;
    sha.update(journal.data(), journal.size() - 32);
    engine::Digest digest = sha.finish();
    std::copy(digest.begin(), digest.end(), journal.end() - 32);
}

inline Bytes Noise(std::size_t size, uint32_t seed) {
    Bytes out(size);
    for (uint8_t& b : out) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 24) & 0x3F; // compressible, with repeats
    }
    return out;
}

using Tree = std::vector<std::pair<std::string, Bytes>>; // "dir/" entries are directories

inline Bytes Text(const char* text) {
    return Bytes(text, text + std::strlen(text));
}

inline Tree OldTree() {
    return {{"app.exe", Noise(3000, 1)},
            {"data/", {}},
            {"data/table.bin", Noise(500, 2)},
            {"docs/", {}},
            {"docs/readme.txt", Text("hello")},
            {"gone.txt", Text("bye")},
            {"olddir/", {}},
            {"olddir/x.txt", Text("x")}};
}

inline Tree NewTree() {
    Bytes app = Noise(3000, 1);
    for (std::size_t i = 7; i < app.size(); i += 97)
        app[i] = static_cast<uint8_t>(app[i] + 5);
    app.insert(app.begin() + 1000, 40, uint8_t{0x90});
    return {{"app.exe", app},
            {"data/", {}},
            {"data/table.bin", Noise(500, 2)},
            {"docs/", {}},
            {"docs/readme.txt", Text("hello, world")},
            {"added.txt", Text("new file")},
            {"newdir/", {}},
            {"newdir/sub/", {}},
            {"newdir/sub/y.txt", Noise(200, 3)}};
}

inline void Populate(MemoryFileSystem& fs, const std::string& root, const Tree& tree) {
    fs.addDirectory(root);
    for (const auto& [path, data] : tree) {
        if (path.back() == '/')
            fs.addDirectory(root + "/" + path.substr(0, path.size() - 1));
        else
            fs.addFile(root + "/" + path, data);
    }
}

// What another user may have left in the sample product at /p, picked by
// the bits of `choice` (from the input's length, so that seeds stay valid):
// links and hard links out to /outside at the engine's names and on the way
// to files, a directory at a backup name, a second run's lock.
inline void PlantHostileThings(MemoryFileSystem& fs, unsigned choice) {
    fs.addDirectory("/outside");
    fs.addFile("/outside/secret.txt", Text("secret"));
    fs.addDirectory("/outside/dir");
    fs.addFile("/outside/dir/table.bin", Noise(500, 2));
    if (choice & 1)
        fs.addLink("/p/app.exe.~ztrnew", "/outside/secret.txt");
    if (choice & 2)
        fs.addHardLink("/p/docs/readme.txt.~ztrold", "/outside/secret.txt");
    if (choice & 4) {
        fs.remove("/p/data/table.bin");
        fs.removeDirectory("/p/data");
        fs.addLink("/p/data", "/outside/dir");
    }
    if (choice & 8)
        fs.holdLock("/p");
    if (choice & 16)
        fs.addDirectory("/p/gone.txt.~ztrold");
    if (choice & 32)
        fs.addLink("/p/link", "/outside");
}

using Outside = std::map<std::string, std::pair<engine::NodeKind, Bytes>>;

// Everything outside the product directory /p.
inline Outside TakeOutside(const MemoryFileSystem& fs) {
    Outside outside;
    for (const auto& [path, node] : fs.nodes()) {
        if (path != "/p" && path.compare(0, 3, "/p/") != 0)
            outside[path] = {node.kind, node.data ? *node.data
                                                  : Bytes(node.target.begin(), node.target.end())};
    }
    return outside;
}

// The old files the codec harness decodes against, picked by the input.
inline const Bytes& CodecOld(uint8_t selector) {
    static const std::vector<Bytes> olds = {Bytes{}, Noise(3, 4), Noise(4, 5), Noise(5, 6),
                                            Noise(3000, 1)};
    return olds[selector % olds.size()];
}

} // namespace fuzz
