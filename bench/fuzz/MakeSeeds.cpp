// Writes the seed corpora of the harnesses, made with the engine itself:
// patch files between versions of the sample product, delta streams against
// the codec harness's old files, journals of every phase, and gzip files
// with their deflate forms.
//   make-seeds OUTPUT_DIR  ->  OUTPUT_DIR/{patch,apply,delta,sections,journal,deflate}/
#include "FuzzSupport.h"
#include "engine/FileDigest.h"
#include "engine/Journal.h"
#include "engine/WorkFiles.h"
#include "engine/builder/PatchBuilder.h"
#include "engine/delta/DeflateForm.h"
#include "engine/delta/Delta.h"
#include "engine/delta/Format.h"
#include "engine/delta/Sections.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

// Makes the parent folders first, so callers can name a path such as patch/seed0 under a new
// output directory without preparing it. An existing file is overwritten.
void WriteFile(const fs::path& path, const fuzz::Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

fuzz::Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return fuzz::Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteTree(const fs::path& root, const fuzz::Tree& tree) {
    // Made even for an empty tree: PatchSeeds passes one as the old and one as the new side, and
    // the builder still needs a folder to read.
    fs::create_directories(root);
    for (const auto& [path, data] : tree) {
        if (path.back() == '/')
            fs::create_directories(root / path);
        else
            WriteFile(root / path, data);
    }
}

// Lets the encoder read a byte vector. It keeps a reference, so the vector must outlive it
// unchanged, and readAt checks no range: offset and length have to stay within size().
class MemorySource : public delta::Source {
public:
    explicit MemorySource(const fuzz::Bytes& data) : data_(data) {}
    uint64_t size() const override { return data_.size(); }
    bool readAt(uint64_t offset, void* buffer, std::size_t length) override {
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset), length,
                    static_cast<uint8_t*>(buffer));
        return true;
    }

private:
    const fuzz::Bytes& data_;
};

// Builds one patch for each pair of trees and stores the same bytes for the patch and the apply
// harness. The apply harness runs on OldTree, so the pairs with that old side are the ones made
// for its product.
void PatchSeeds(const fs::path& out, const fs::path& scratch) {
    const std::vector<std::pair<fuzz::Tree, fuzz::Tree>> pairs = {
        {fuzz::OldTree(), fuzz::NewTree()},
        {fuzz::OldTree(), {}},
        {{}, fuzz::NewTree()},
        {fuzz::OldTree(), {{"app.exe", fuzz::Noise(3000, 1)}, {"gone.txt", fuzz::Text("b")}}},
        // Near-copies, so that entries refer to files written before them.
        {{{"a.exe", fuzz::Noise(6000, 3)}},
         {{"a.exe", fuzz::Noise(6100, 3)}, {"b.exe", fuzz::Noise(6100, 3)}}},
    };
    int n = 0;
    for (const auto& [oldTree, newTree] : pairs) {
        // Numbered folders keep the pairs apart. WriteTree only adds files, so a shared folder
        // would carry one pair's files over into the next.
        fs::path oldRoot = scratch / ("old" + std::to_string(n));
        fs::path newRoot = scratch / ("new" + std::to_string(n));
        WriteTree(oldRoot, oldTree);
        WriteTree(newRoot, newTree);
        fs::path patch = scratch / ("patch" + std::to_string(n));
        engine::BuildListener quiet;
        engine::BuildSummary summary;
        engine::Outcome outcome =
            engine::BuildPatch(engine::SystemFileSystem(), oldRoot.string(), newRoot.string(),
                               patch.string(), quiet, summary);
        if (!outcome.ok()) {
            // Exiting here skips main's last cleanup and leaves the scratch folder behind; the
            // next run removes it before building anything.
            std::fprintf(stderr, "make-seeds: %s\n", outcome.message.c_str());
            std::exit(1);
        }
        fuzz::Bytes bytes = ReadFile(patch);
        WriteFile(out / "patch" / ("seed" + std::to_string(n)), bytes);
        WriteFile(out / "apply" / ("seed" + std::to_string(n)), bytes);
        ++n;
    }
}

// One patch for three releases: a file at two old versions (one bridged to
// the other) and missing in a third, one removed that only some have, the
// same old content in two.
void MultiBaselineSeed(const fs::path& out, const fs::path& scratch) {
    // The old tree with `path` at other content, or without it when `data` is empty.
    auto changed = [](fuzz::Tree tree, const std::string& path, const fuzz::Bytes& data) {
        // The path has to be in the tree, as the iterator is used without a check. The tree is a
        // copy, so calls can be nested and the caller's tree stays as it was.
        auto at =
            std::find_if(tree.begin(), tree.end(), [&](const auto& e) { return e.first == path; });
        if (data.empty())
            tree.erase(at);
        else
            at->second = data;
        return tree;
    };
    // The other releases' program differs from the first's in a few bytes:
    // one of the two reaches the other through a bridge.
    fuzz::Bytes rebuilt = fuzz::OldTree().front().second;
    // Touches offsets 100, 800, 1500, 2200 and 2900 of the 3000 bytes. XOR with a nonzero value
    // changes the byte whatever it was, so exactly five bytes differ.
    for (std::size_t at = 100; at < rebuilt.size(); at += 700)
        rebuilt[at] = static_cast<uint8_t>(rebuilt[at] ^ 0x5A);
    // This release has the rebuilt app.exe and no gone.txt; the third below also lacks
    // docs/readme.txt. That leaves app.exe with two old contents, gone.txt in the first release
    // alone and the readme in the first two.
    const fuzz::Tree other = changed(changed(fuzz::OldTree(), "app.exe", rebuilt), "gone.txt", {});
    const fuzz::Tree third = changed(other, "docs/readme.txt", {});
    std::vector<engine::Baseline> baselines;
    int b = 0;
    for (const fuzz::Tree& tree : {fuzz::OldTree(), other, third}) {
        const fs::path root = scratch / ("release" + std::to_string(b));
        WriteTree(root, tree);
        // The counter moves on only here, after the folder name has used it, so release0 is
        // labelled 1.0.0 and release2 is labelled 1.0.2.
        baselines.push_back({"1.0." + std::to_string(b++), root.string()});
    }
    const fs::path newRoot = scratch / "multi-new";
    WriteTree(newRoot, fuzz::NewTree());
    const fs::path patch = scratch / "multi-patch";
    engine::BuildListener quiet;
    engine::BuildSummary summary;
    engine::Outcome outcome = engine::BuildPatch(engine::SystemFileSystem(), baselines,
                                                 newRoot.string(), patch.string(), quiet, summary);
    if (!outcome.ok()) {
        std::fprintf(stderr, "make-seeds: %s\n", outcome.message.c_str());
        std::exit(1);
    }
    fuzz::Bytes bytes = ReadFile(patch);
    WriteFile(out / "patch" / "seed-multi", bytes);
    WriteFile(out / "apply" / "seed-multi", bytes);
}

// The stream with its sections unpacked, as the sections harness takes it;
// empty when a chunk is too large for that form.
fuzz::Bytes Unpacked(uint8_t selector, const fuzz::Bytes& stream) {
    namespace format = delta::format;
    // Starts behind the magic and the single version byte, where the sections harness puts the two
    // sizes.
    std::size_t at = sizeof format::kMagic + 1;
    // The encoder's own stream: its varints are well formed.
    auto varint = [&] {
        // Seven bits a byte, lowest first, and a byte below 0x80 ends the number: AC 02 gives 0x2C
        // + (2 << 7) = 300. The value is widened before the shift, which can go past 31 bits.
        uint64_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            value |= uint64_t{stream[at] & 0x7Fu} << shift;
            if (stream[at++] < 0x80)
                return value;
        }
    };
    // Both sizes are read only to step over them. The harness works them out again, the old one
    // from the selector and the new one by adding up the chunk outputs.
    varint(); // the old size
    varint(); // the new size
    fuzz::Bytes seed{selector};
    for (;;) {
        const uint64_t output = varint();
        // A zero output ends the stream. The seed needs no mark for it, since the harness stops
        // when too few bytes remain for a chunk header and appends the zero itself.
        if (output == 0)
            return seed;
        if (output > 0xFFFF)
            return {};
        std::size_t raws[format::kSectionCount], packeds[format::kSectionCount];
        // All of a chunk's lengths come before its packed bytes, so they are collected first. An
        // empty section has no packed length at all; reading one would put every later field out
        // of step.
        for (std::size_t s = 0; s < format::kSectionCount; ++s) {
            raws[s] = static_cast<std::size_t>(varint());
            packeds[s] = raws[s] == 0 ? 0 : static_cast<std::size_t>(varint());
        }
        // Low byte first, as the harness reads it: 3009 is 0x0BC1 and becomes C1 0B.
        seed.push_back(static_cast<uint8_t>(output));
        seed.push_back(static_cast<uint8_t>(output >> 8));
        // Gathers the unpacked bytes while the lengths go straight into the seed, because the
        // harness expects every length of a chunk before the first section byte.
        fuzz::Bytes sections;
        for (std::size_t s = 0; s < format::kSectionCount; ++s) {
            const std::size_t raw = raws[s];
            if (raw > 0xFFFF)
                return {};
            fuzz::Bytes section(raw);
            if (raw > 0 && delta::UnpackSection(stream.data() + at, packeds[s], section.data(),
                                                raw) != delta::Status::ok)
                return {};
            // Moves by the packed length, not the raw one, and by 0 for an empty section.
            at += packeds[s];
            seed.push_back(static_cast<uint8_t>(raw));
            seed.push_back(static_cast<uint8_t>(raw >> 8));
            sections.insert(sections.end(), section.begin(), section.end());
        }
        seed.insert(seed.end(), sections.begin(), sections.end());
    }
}

// New machine code calling a few functions from everywhere, which the
// encoder packs with the branch filter.
fuzz::Bytes CallingCode(std::size_t size) {
    fuzz::Bytes code = fuzz::Noise(size, 5);
    // Each round fills seven bytes: a five-byte call and two fixed bytes after it. What was noise
    // at those places is overwritten.
    for (std::size_t at = 0; at + 5 <= size; at += 7) {
        const auto after = static_cast<uint32_t>(at + 5);
        code[at] = 0xE8;
        // A call's displacement counts from the end of the instruction, so target minus that
        // position is stored. Targets are only 0x40, 0x80 and 0x100: at 7 the target is 0x80 and
        // 128 - 12 = 116 is stored. Past the target the unsigned subtraction wraps to the negative
        // displacement: at 294 it is 64 - 299 = -235, stored as 0xFFFFFF15.
        delta::format::PutLE(code.data() + at + 1, (0x40u << (at % 3)) - after, 4);
        code[at + 5] = 0x48;
        code[at + 6] = 0x89;
    }
    return code;
}

// Encodes five new versions of each old file, 25 streams in all; variant 0 is the old file
// unchanged. The selector's bound matches the number of files in CodecOld, which takes it modulo
// that number, so a larger bound would only repeat old files.
void DeltaSeeds(const fs::path& out) {
    for (uint8_t selector = 0; selector < 5; ++selector) {
        const fuzz::Bytes& old = fuzz::CodecOld(selector);
        for (uint32_t variant = 0; variant < 5; ++variant) {
            fuzz::Bytes newer = old;
            if (variant == 1)
                newer.insert(newer.begin() + static_cast<std::ptrdiff_t>(newer.size() / 2), 9, 7);
            // Scattered one-byte changes, then 100 bytes of noise at the end. With the empty old
            // file only the noise is left.
            if (variant == 2) {
                for (std::size_t i = 0; i < newer.size(); i += 13)
                    newer[i] = static_cast<uint8_t>(newer[i] ^ 0x21);
                fuzz::Bytes tail = fuzz::Noise(100, variant);
                newer.insert(newer.end(), tail.begin(), tail.end());
            }
            if (variant == 3) {
                fuzz::Bytes tail = CallingCode(6000);
                newer.insert(newer.end(), tail.begin(), tail.end());
            }
            if (variant == 4) {
                // Literals that pack to a few parts.
                fuzz::Bytes tail = fuzz::Noise(24000, 7);
                for (std::size_t i = 0; i < tail.size(); i += 2)
                    tail[i] = 0;
                newer.insert(newer.end(), tail.begin(), tail.end());
            }
            MemorySource oldSource(old), newSource(newer);
            delta::MemorySink sink;
            if (delta::Encode(oldSource, newSource, sink) != delta::Status::ok)
                std::exit(1);
            // The layout the decoding harness takes apart: selector, new size in eight bytes with
            // the lowest first, then the stream. A new size of 27000 (0x6978) starts 78 69 and
            // goes on with six zeros.
            fuzz::Bytes seed{selector};
            for (std::size_t i = 0; i < 8; ++i)
                seed.push_back(static_cast<uint8_t>(uint64_t{newer.size()} >> (8 * i)));
            seed.insert(seed.end(), sink.bytes.begin(), sink.bytes.end());
            std::string name = "seed" + std::to_string(selector * 5 + variant);
            WriteFile(out / "delta" / name, seed);
            // Nothing is written for a stream that does not fit the form. A usable result is never
            // empty, as it holds at least the selector.
            fuzz::Bytes unpacked = Unpacked(selector, sink.bytes);
            if (!unpacked.empty())
                WriteFile(out / "sections" / name, unpacked);
        }
    }
}

// Writes the same list of changes once for each phase, so that the harness meets recovery at each
// of them with entries that name files of its sample product.
void JournalSeeds(const fs::path& out) {
    engine::Journal journal;
    // Sizes and digests of the sample trees, so that recovery's checks pass.
    auto digest = [](const fuzz::Bytes& bytes) {
        return engine::DigestOfBytes(bytes.data(), bytes.size());
    };
    auto file = [](const fuzz::Tree& tree, const std::string& path) {
        for (const auto& [name, data] : tree) {
            if (name == path)
                return data;
        }
        // A path that is not in the tree raises no error: it counts as an empty file.
        return fuzz::Bytes{};
    };
    const fuzz::Tree oldTree = fuzz::OldTree(), newTree = fuzz::NewTree();
    auto entry = [&](engine::ChangeKind kind, const std::string& path) {
        // A side for which the kind has no file keeps size 0 and a zeroed digest.
        engine::JournalEntry e{kind, path, 0, {}, 0, {}};
        if (engine::HasOldFile(kind)) {
            fuzz::Bytes old = file(oldTree, path);
            e.oldSize = old.size();
            e.oldDigest = digest(old);
        }
        if (engine::HasNewFile(kind)) {
            fuzz::Bytes fresh = file(newTree, path);
            e.newSize = fresh.size();
            e.newDigest = digest(fresh);
        }
        return e;
    };
    // The two changed files are the ones whose work files the journal harness plants, a partial
    // new version of app.exe and a kept old readme.
    journal.entries = {entry(engine::ChangeKind::directoryAdded, "newdir"),
                       entry(engine::ChangeKind::changed, "app.exe"),
                       entry(engine::ChangeKind::changed, "docs/readme.txt"),
                       entry(engine::ChangeKind::added, "newdir/y.txt"),
                       entry(engine::ChangeKind::removed, "gone.txt"),
                       entry(engine::ChangeKind::directoryRemoved, "olddir")};
    for (auto phase : {engine::JournalPhase::prepare, engine::JournalPhase::commit,
                       engine::JournalPhase::cleanup}) {
        journal.phase = phase;
        // A fresh file system for each phase, so the journal read back below can only be the one
        // just written by the engine's own writer.
        fuzz::MemoryFileSystem memory;
        memory.addDirectory("/p");
        if (engine::WriteJournal(memory, "/p", journal) != engine::FsError::none)
            std::exit(1);
        const auto& node = memory.nodes().at(std::string("/p/") + engine::kJournalName);
        WriteFile(out / "journal" / ("seed" + std::to_string(static_cast<int>(phase))), *node.data);
    }
}

// A gzip member of `text` at `level` with `strategy`, as zlib writes it.
fuzz::Bytes Gzip(const std::string& text, int level, int strategy) {
    z_stream stream{};
    // Window bits of 15 are the largest window, and the added 16 asks zlib for a gzip header and
    // trailer instead of its own wrapper.
    if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, strategy) != Z_OK)
        std::exit(1);
    // The whole member is made by one deflate call, which returns Z_STREAM_END only if all output
    // fits. Hence the buffer of zlib's upper bound and a margin, cut to the real length
    // afterwards.
    fuzz::Bytes out(deflateBound(&stream, static_cast<uLong>(text.size())) + 64);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        std::exit(1);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Each block type, as a file (selector 0) and as its form (selector 1).
void DeflateSeeds(const fs::path& out) {
    std::string text;
    // Sixty lines with the same wording and changing numbers, so there are both matches and
    // literals to code. The first reads "release 1.60: fixed 99 issues in module 4", from 2220 %
    // 101 and 60 % 7.
    for (int n = 60; n > 0; --n)
        text += "release 1." + std::to_string(n) + ": fixed " + std::to_string(n * 37 % 101) +
                " issues in module " + std::to_string(n % 7) + "\n";
    // Level 0 stores the text uncompressed, Z_FIXED rules out dynamic Huffman codes, and the last
    // call leaves the choice of codes to zlib.
    const fuzz::Bytes files[] = {Gzip(text, 0, Z_DEFAULT_STRATEGY), Gzip(text, 6, Z_FIXED),
                                 Gzip(text, 9, Z_DEFAULT_STRATEGY)};
    int n = 0;
    for (const fuzz::Bytes& file : files) {
        fuzz::Bytes form;
        if (!delta::ToDeflateForm(file.data(), file.size(), form))
            std::exit(1);
        // Braces make vectors of one byte, the harness's selector: even for a file, odd for a
        // form. Parentheses would give a count instead.
        fuzz::Bytes asFile{0}, asForm{1};
        asFile.insert(asFile.end(), file.begin(), file.end());
        asForm.insert(asForm.end(), form.begin(), form.end());
        WriteFile(out / "deflate" / ("file" + std::to_string(n)), asFile);
        // The number moves on only after both names are built, so a file and its form share it.
        WriteFile(out / "deflate" / ("form" + std::to_string(n++)), asForm);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-seeds OUTPUT_DIR\n");
        return 2;
    }
    fs::path out = argv[1];
    fs::path scratch = out / "scratch";
    // Clears what a run that exited early left behind; a folder that does not exist is no error.
    // The seed folders themselves are not emptied, so seeds under names no longer written stay
    // there.
    fs::remove_all(scratch);
    PatchSeeds(out, scratch);
    MultiBaselineSeed(out, scratch);
    DeltaSeeds(out);
    JournalSeeds(out);
    DeflateSeeds(out);
    fs::remove_all(scratch);
    return 0;
}
