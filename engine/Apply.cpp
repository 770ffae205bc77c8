#include "engine/Engine.h"

#include "engine/Bridge.h"
#include "engine/DecodeAhead.h"
#include "engine/DeltaBase.h"
#include "engine/FileStreams.h"
#include "engine/FlushQueue.h"
#include "engine/InPlaceSink.h"
#include "engine/Journal.h"
#include "engine/KeepAlive.h"
#include "engine/MadeVersionChecks.h"
#include "engine/UpdateInPlace.h"
#include "engine/WorkFiles.h"
#include "engine/delta/DeflateForm.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace engine {
namespace {

// New versions held open at most for the files made from them; others are
// flushed and read again by name.
constexpr std::size_t kMaxHeldNewVersions = 16;

// Room beyond the new files' bytes: the journal and the file system's own
// rounding to clusters.
constexpr uint64_t kSpaceReserve = 1u << 20;
constexpr uint64_t kSpacePerFile = 64u << 10;

// The sizes come from the patch file: a sum that wrapped around would pass
// the free-space check.
uint64_t AddClamped(uint64_t a, uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// Turns bytes written into progress events: the percentage reached after each
// piece the decoder writes, when it moved, and the full value at the end. A
// file written in one piece reports only its start and its end: every whole
// percent in between would be a hundred events and a hundred lines in the
// program's list for each small file.
class ProgressMeter {
public:
    ProgressMeter(ApplyListener& listener, uint64_t total) : listener_(listener), total_(total) {
        listener_.fileProgress(0);
    }

    void advance(uint64_t done) {
        if (done >= total_)
            return;
        auto percent = static_cast<int32_t>(done * 100 / total_);
        if (percent > percent_) {
            percent_ = percent;
            listener_.fileProgress((percent_ * PATCH_PROGRESS_FULL + 99) / 100);
        }
    }

    void finish() { listener_.fileProgress(PATCH_PROGRESS_FULL); }

private:
    ApplyListener& listener_;
    uint64_t total_;
    int32_t percent_ = 0;
};

// A file to update where it is at the commit: held open from its decoding
// until it is written, and its changes.
struct InPlaceUpdate {
    const PatchEntry* entry;
    std::unique_ptr<File> file;
    Stretches stretches;
};

// The deflate form of the gzip file `file` of `size` bytes.
bool ReadDeflateForm(File& file, uint64_t size, std::vector<uint8_t>& form) {
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
    std::size_t got = 0;
    return file.readAt(0, bytes.data(), bytes.size(), got) == FsError::none &&
           got == bytes.size() && delta::ToDeflateFormUnchecked(bytes.data(), bytes.size(), form);
}

class ApplyRun final : DecodeAhead::Maker {
public:
    ApplyRun(FileSystem& fs, const std::string& directory, File& patchFile, const Patch& patch,
             KeepAliveListener& listener)
        : fs_(fs), directory_(directory), patchFile_(patchFile), patch_(patch),
          listener_(listener) {}

    Outcome run() {
        // The survey and the planning are mostly work in memory for a large
        // table, with nothing to report: they run on the listener's worker
        // while this thread keeps the caller hearing from the run.
        Outcome outcome;
        listener_.whilePulsing([&] {
            outcome = plan();
            return FsError::none;
        });
        for (const std::string& text : plannedNotes_)
            listener_.note(text);
        if (!outcome.ok())
            return outcome;
        listener_.fileCount(static_cast<int32_t>(filesToWrite()));
        if (work_.empty()) {
            listener_.note("the product already holds the new version");
            return {};
        }
        journal_.patchDigest = patch_.digest;
        for (const PatchEntry* entry : work_) {
            auto surveyed = surveyed_.find(entry);
            journal_.entries.push_back({entry->kind, entry->path, entry->oldSize, entry->oldDigest,
                                        entry->newSize, entry->newDigest,
                                        surveyed == surveyed_.end() ? 0 : surveyed->second.identity,
                                        mayUpdateInPlace(*entry)});
        }

        outcome = prepare();
        if (outcome.ok())
            outcome = commit();
        if (!outcome.ok())
            return undo(outcome);
        return cleanup();
    }

private:
    // Decides what to do, and refuses before any write if it cannot be done.
    Outcome plan() {
        std::vector<EntrySurvey> states =
            SurveyTree(fs_, directory_, patch_, digestPool_, {}, &deferredDigests_);
        deferredDigests_.start();
        uint64_t bytesToWrite = kSpaceReserve;
        std::vector<const PatchEntry*> createDirs, files, removeDirs;
        for (std::size_t i = 0; i < states.size(); ++i) {
            const PatchEntry& entry = patch_.entries[i];
            switch (states[i].state) {
            case EntryState::oldVersion:
                if (!states[i].workFile.empty())
                    return refuse(i + 1,
                                  {PATCH_RESULT_WORK_FILE_IN_WAY, DescribeState(entry, states[i])});
                surveyed_[&entry] = states[i].node;
                if (entry.source(states[i].source).bridge)
                    UseSource(patch_.entries[i], states[i].source, &bridges_[&entry]);
                else
                    UseSource(patch_.entries[i], states[i].source);
                break;
            case EntryState::newVersion:
                continue;
            case EntryState::kept:
                plannedNotes_.push_back(DescribeState(entry, states[i]));
                continue;
            case EntryState::missing:
            case EntryState::wrongVersion:
            case EntryState::symlink:
            case EntryState::unreadable:
                return refuse(i, RefusalOf(entry, states[i]));
            }
            if (entry.kind == ChangeKind::directoryAdded)
                createDirs.push_back(&entry);
            else if (entry.kind == ChangeKind::directoryRemoved)
                removeDirs.push_back(&entry);
            else
                files.push_back(&entry);
            if (HasNewFile(entry.kind))
                bytesToWrite = AddClamped(bytesToWrite, AddClamped(entry.newSize, kSpacePerFile));
        }
        // Parents before children when creating, children first when removing.
        auto shallowFirst = [](const PatchEntry* a, const PatchEntry* b) {
            return a->path.size() < b->path.size();
        };
        std::stable_sort(createDirs.begin(), createDirs.end(), shallowFirst);
        std::stable_sort(
            removeDirs.begin(), removeDirs.end(),
            [&](const PatchEntry* a, const PatchEntry* b) { return shallowFirst(b, a); });
        work_ = createDirs;
        work_.insert(work_.end(), files.begin(), files.end());
        findNamesTakenOver(files);
        work_.insert(work_.end(), removeDirs.begin(), removeDirs.end());
        if (work_.empty())
            return {};
        for (const PatchEntry* entry : work_) {
            for (uint32_t index : referencesOf(*entry))
                lastReader_[&patch_.entries[index]] = entry;
        }

        uint64_t available = 0;
        FsError error = fs_.freeSpace(directory_, available);
        if (error != FsError::none)
            return FsFailure(error, "find the free space in", directory_);
        if (available < bytesToWrite)
            return refuse(
                patch_.entries.size(),
                {PATCH_RESULT_DISK_FULL, "the patch needs " + std::to_string(bytesToWrite) +
                                             " bytes of free space in " + directory_ + ", and " +
                                             std::to_string(available) + " are free"});
        return {};
    }

    // What a file found neither to do nor done says.
    static Outcome RefusalOf(const PatchEntry& entry, const EntrySurvey& survey) {
        switch (survey.state) {
        case EntryState::missing:
            return {PATCH_RESULT_FILE_NOT_FOUND, DescribeState(entry, survey)};
        case EntryState::unreadable:
            return {ResultFor(survey.error), DescribeState(entry, survey)};
        default:
            return {PATCH_RESULT_WRONG_VERSION, DescribeState(entry, survey)};
        }
    }

    // The run's refusal, unless a file among the first `entries` whose digest
    // was deferred turns out to be neither version: the survey would have
    // refused that one first.
    Outcome refuse(std::size_t entries, const Outcome& refusal) {
        for (std::size_t i = 0; i < entries; ++i) {
            Outcome verdict = verdictOn(patch_.entries[i]);
            if (!verdict.ok())
                return verdict;
        }
        return refusal;
    }

    // Whether a file whose digest was deferred is its old version after all.
    Outcome verdictOn(const PatchEntry& entry) {
        if (!deferredDigests_.deferred(&entry))
            return {};
        DeferredDigests::Verdict verdict;
        listener_.whilePulsing([&] {
            verdict = deferredDigests_.await(&entry);
            return FsError::none;
        });
        if (verdict.outOfMemory)
            return {PATCH_RESULT_OUT_OF_MEMORY, "not enough memory to examine " + entry.path};
        if (verdict.error != FsError::none)
            return RefusalOf(entry, {EntryState::unreadable, verdict.error});
        if (!verdict.matches)
            return RefusalOf(entry, {EntryState::wrongVersion});
        return {};
    }

    // A file removed under a name that an added file or directory takes in
    // another letter case: where the file system holds the two as one, the
    // old file must make way before the new one is created, so it becomes
    // its backup already while preparing.
    void findNamesTakenOver(const std::vector<const PatchEntry*>& files) {
        std::set<std::string> added;
        for (const PatchEntry* entry : work_) {
            if (entry->kind == ChangeKind::added || entry->kind == ChangeKind::directoryAdded)
                added.insert(FoldCase(entry->path));
        }
        for (const PatchEntry* entry : files) {
            if (entry->kind == ChangeKind::removed && added.count(FoldCase(entry->path)))
                movedEarly_.push_back(entry);
        }
    }

    // Whether an old file is still the one the survey checked.
    Outcome checkUnchanged(const PatchEntry& entry, const std::string& target) {
        NodeInfo now;
        FsError error = fs_.stat(target, now);
        if (error != FsError::none)
            return FsFailure(error, "examine", target);
        const NodeInfo& before = surveyed_[&entry];
        if (now.kind != before.kind || now.size != before.size || now.identity != before.identity ||
            now.modified != before.modified)
            return {PATCH_RESULT_WRONG_VERSION,
                    entry.path + " was changed by another program while the patch was applied"};
        return {};
    }

    // Moves an old file aside as its backup, unless it changed since the survey.
    Outcome moveToBackup(const PatchEntry& entry) {
        std::string target = JoinPath(directory_, entry.path);
        Outcome outcome = checkUnchanged(entry, target);
        if (!outcome.ok())
            return outcome;
        FsError error = fs_.rename(target, WorkFilePath(target, kBackupSuffix));
        return error == FsError::none ? Outcome{} : FsFailure(error, "replace", target);
    }

    std::size_t filesToWrite() const {
        return static_cast<std::size_t>(std::count_if(
            work_.begin(), work_.end(), [](const PatchEntry* e) { return HasNewFile(e->kind); }));
    }

    Outcome prepare() {
        journal_.phase = JournalPhase::prepare;
        startDecodingAhead();
        flushes_.start();
        FsError error = WriteJournal(fs_, directory_, journal_);
        if (error != FsError::none)
            return FsFailure(error, "write the journal in", directory_);
        Outcome started = startNextJournal(JournalPhase::commit);
        if (!started.ok())
            return started;
        for (const PatchEntry* entry : movedEarly_) {
            Outcome outcome = moveToBackup(*entry);
            if (!outcome.ok())
                return outcome;
        }
        for (const PatchEntry* entry : work_) {
            std::string target = JoinPath(directory_, entry->path);
            if (entry->kind == ChangeKind::directoryAdded) {
                error = fs_.makeDirectory(target);
                if (error != FsError::none)
                    return FsFailure(error, "create", target);
            } else if (HasNewFile(entry->kind)) {
                Outcome outcome = writeNewVersion(*entry, target);
                if (!outcome.ok())
                    return outcome;
                releaseHeldNewVersions(entry);
            }
        }
        releaseHeldNewVersions(nullptr);
        decodeAhead_.stop();
        Outcome checked = awaitMadeChecks();
        if (!checked.ok())
            return checked;
        return drainFlushes();
    }

    // Every new version made ahead must be the patch's before any is put in
    // place.
    Outcome awaitMadeChecks() {
        const PatchEntry* wrong = nullptr;
        listener_.whilePulsing([&] {
            wrong = madeChecks_.firstWrong();
            return FsError::none;
        });
        if (wrong == nullptr)
            return {};
        return oldFileChanged(*wrong, JoinPath(directory_, wrong->path), RebuiltDiffers(*wrong));
    }

    // The small new versions made from the patch and their old versions
    // alone go to the threads that make them in memory, meanwhile, unless
    // they are too few for the threads to pay.
    void startDecodingAhead() {
        uint64_t bytes = 0;
        for (const PatchEntry* entry : work_) {
            if (HasNewFile(entry->kind) && entry->newSize <= kDecodeAheadFileLimit &&
                entry->formSize <= kDecodeAheadFileLimit && referencesOf(*entry).empty() &&
                !bridges_.count(entry) && !mayUpdateInPlace(*entry)) {
                decodeAhead_.add(entry);
                bytes += entry->newSize;
            }
        }
        if (bytes >= kDecodeAheadWorthFrom)
            decodeAhead_.start();
        else
            decodeAhead_.stop();
    }

    bool openOld(const PatchEntry& entry, std::unique_ptr<File>& old) override {
        return entry.kind != ChangeKind::changed ||
               fs_.openRead(JoinPath(directory_, entry.path), old) == FsError::none;
    }

    // On a thread of the decoding ahead, or this one: reads the patch file
    // and `old` alone, and tells nobody. Its digest is checked once written
    // (see writeMadeAhead).
    bool make(const PatchEntry& entry, File* old, std::vector<uint8_t>& made) override {
        DeltaBase base;
        std::vector<uint8_t> oldForm;
        if (old && entry.deflateForm) {
            if (!ReadDeflateForm(*old, entry.oldSize, oldForm))
                return false;
            base.append(oldForm);
        } else if (old) {
            base.append(*old, JoinPath(directory_, entry.path), entry.oldSize);
        }
        const uint64_t streamSize = entry.deflateForm ? entry.formSize : entry.newSize;
        delta::MemorySink sink;
        sink.bytes.reserve(static_cast<std::size_t>(streamSize));
        FileRangeReader stream(patchFile_, entry.streamOffset, entry.streamLength);
        if (delta::Decode(base, stream, streamSize, sink) != delta::Status::ok ||
            sink.bytes.size() != streamSize)
            return false;
        if (entry.deflateForm) {
            if (!delta::FromDeflateForm(sink.bytes.data(), sink.bytes.size(),
                                        static_cast<std::size_t>(entry.newSize), made))
                return false;
        } else {
            made.swap(sink.bytes);
        }
        return made.size() == entry.newSize;
    }

    // The entry's new version where the decoding ahead made it.
    bool takeDecodedAhead(const PatchEntry& entry, std::vector<uint8_t>& made) {
        if (!decodeAhead_.busyWith(&entry))
            return decodeAhead_.take(&entry, made);
        bool taken = false;
        listener_.whilePulsing([&] {
            taken = decodeAhead_.take(&entry, made);
            return FsError::none;
        });
        return taken;
    }

    // The journal of the next phase, written beside the one in place while
    // this phase's work goes on: it is flushed meanwhile, with the new
    // versions, and the run does not wait for that flush on its own.
    Outcome startNextJournal(JournalPhase phase) {
        Journal next = journal_;
        next.phase = phase;
        std::unique_ptr<File> file;
        FsError error = StartJournal(fs_, directory_, next, file);
        if (error != FsError::none)
            return FsFailure(error, "write the journal in", directory_);
        flushes_.add(std::move(file), JoinPath(directory_, kJournalTempName));
        return {};
    }

    Outcome putNextJournalInPlace(JournalPhase phase) {
        Outcome flushed = drainFlushes();
        if (!flushed.ok())
            return flushed;
        FsError error = PutJournalInPlace(fs_, directory_);
        if (error != FsError::none)
            return FsFailure(error, "write the journal in", directory_);
        journal_.phase = phase;
        return {};
    }

    // Every new version handed to the flushes is on disk and closed.
    Outcome drainFlushes() {
        std::string path;
        FsError error = listener_.whilePulsing([&] { return flushes_.drain(path); });
        return error == FsError::none ? Outcome{} : FsFailure(error, "write", path);
    }

    // Of the new versions this run wrote that the entry is made from, those
    // handed to the flushes are read once closed and complete (the others
    // through the handles held for it); the rest of the flushes go on.
    Outcome awaitFilesMadeFrom(const PatchEntry& entry) {
        std::vector<std::string> paths;
        const NewVersionPath pathOf = newVersionPath();
        for (uint32_t index : referencesOf(entry))
            paths.push_back(pathOf(index));
        if (paths.empty())
            return {};
        std::string path;
        FsError error = listener_.whilePulsing([&] { return flushes_.await(paths, path); });
        return error == FsError::none ? Outcome{} : FsFailure(error, "write", path);
    }

    // The entries whose new versions the entry is made from, its bridges'
    // included.
    std::vector<uint32_t> referencesOf(const PatchEntry& entry) const {
        std::vector<uint32_t> references = entry.references;
        const auto bridges = bridges_.find(&entry);
        if (bridges != bridges_.end()) {
            for (const PatchSource& bridged : bridges->second)
                references.insert(references.end(), bridged.references.begin(),
                                  bridged.references.end());
        }
        return references;
    }

    Outcome writeNewVersion(const PatchEntry& entry, const std::string& target) {
        listener_.fileStarted(entry.path);
        Outcome flushed = awaitFilesMadeFrom(entry);
        if (!flushed.ok())
            return flushed;
        std::vector<uint8_t> madeAhead;
        if (takeDecodedAhead(entry, madeAhead)) {
            Outcome written = writeMadeAhead(entry, target, std::move(madeAhead));
            Outcome verdict = verdictOn(entry);
            return verdict.ok() ? written : verdict;
        }
        const auto bridges = bridges_.find(&entry);
        if (bridges != bridges_.end())
            return writeBridgedVersion(entry, target, bridges->second);
        if (entry.deflateForm)
            return writeThroughDeflateForm(entry, target);
        if (mayUpdateInPlace(entry)) {
            bool decoded = false;
            Outcome made = decodeForUpdateInPlace(entry, target, decoded);
            if (decoded || !made.ok()) {
                Outcome verdict = verdictOn(entry);
                return verdict.ok() ? made : verdict;
            }
        }
        DeltaBase base;
        Outcome made = OpenDeltaBase(fs_, directory_, patch_, entry, newVersionPath(), digestPool_,
                                     base, heldNewVersion());
        if (made.ok())
            made = decodeNewVersion(entry, target, entry, base);
        // Made from a file that was not the old version, it failed for that.
        Outcome verdict = verdictOn(entry);
        return verdict.ok() ? made : verdict;
    }

    // The old version the product holds leads first to other releases' old
    // versions, in memory, one after the other along `chain`, and the last
    // of them to the new version.
    Outcome writeBridgedVersion(const PatchEntry& entry, const std::string& target,
                                const std::vector<PatchSource>& chain) {
        std::vector<uint8_t> from, to;
        for (std::size_t step = 0; step < chain.size(); ++step) {
            DeltaBase base;
            if (step == 0) {
                Outcome opened = base.append(fs_, target, entry.oldSize);
                if (!opened.ok())
                    return opened;
            } else {
                from.swap(to);
                base.append(from);
            }
            const PatchSource& bridge = step == 0 ? entry : chain[step - 1];
            Outcome crossed =
                CrossBridge(patchFile_, entry.path, bridge, base, chain[step], digestPool_, to);
            if (crossed.result == PATCH_RESULT_BAD_RESULT)
                return oldFileChanged(entry, target, crossed);
            if (!crossed.ok())
                return crossed;
        }
        from.clear();
        from.shrink_to_fit();
        DeltaBase base;
        Outcome opened = OpenBridgedBase(fs_, patch_, entry, chain.back(), to, newVersionPath(),
                                         digestPool_, base, heldNewVersion());
        if (!opened.ok())
            return opened;
        return decodeNewVersion(entry, target, chain.back(), base);
    }

    // A file of the new version's size, made from itself alone, with a name
    // of its own and the executable flag the new version has, may be
    // updated where it is, unless another file is made from its new version
    // (which must then be written beside it).
    bool mayUpdateInPlace(const PatchEntry& entry) const {
        auto surveyed = surveyed_.find(&entry);
        return entry.kind == ChangeKind::changed && entry.oldSize == entry.newSize &&
               entry.newSize >= kUpdateInPlaceFrom && entry.references.empty() &&
               !lastReader_.count(&entry) && !entry.deflateForm && !bridges_.count(&entry) &&
               surveyed != surveyed_.end() && surveyed->second.links == 1 &&
               surveyed->second.executable == ((entry.flags & kEntryExecutable) != 0);
    }

    // Decodes the new version against the old file to find what changes in
    // it, and records the old bytes of that beside it, flushed with the new
    // versions. `decoded` stays false, with nothing written, where the file
    // cannot be opened to be written, is not the one the survey saw or
    // changes too much: it is then written anew. The decoding reads the file
    // through the handle that will write it: on Windows no other handle may
    // read a file one of its own may write.
    Outcome decodeForUpdateInPlace(const PatchEntry& entry, const std::string& target,
                                   bool& decoded) {
        std::unique_ptr<File> file;
        NodeInfo info;
        const NodeInfo& surveyed = surveyed_[&entry];
        if (fs_.openUpdate(target, file, info) != FsError::none || info.links != 1 ||
            info.identity != surveyed.identity || info.size != entry.oldSize)
            return {};
        DeltaBase base;
        base.append(*file, target, entry.oldSize);
        ProgressMeter meter(listener_, entry.newSize);
        InPlaceSink sink(*file, digestPool_, entry.newSize);
        Outcome made = decodeStream(
            entry, target, entry, base, entry.newSize, sink,
            [&] { return FsFailure(sink.error(), "read", target); }, meter);
        if (sink.tooDifferent())
            return {};
        if (!made.ok())
            return made;
        if (sink.size() != entry.newSize || sink.finish() != entry.newDigest)
            return oldFileChanged(entry, target, RebuiltDiffers(entry));
        std::string undoPath = WorkFilePath(target, kUndoSuffix);
        std::unique_ptr<File> undo;
        Stretches stretches = sink.takeStretches();
        FsError error = fs_.create(undoPath, undo);
        if (error == FsError::none)
            error = undo->writeAt(0, stretches.record.data(), stretches.record.size());
        if (error != FsError::none)
            return FsFailure(error, "write", undoPath);
        handToFlushes(std::move(undo), undoPath);
        updates_.push_back({&entry, std::move(file), std::move(stretches)});
        meter.finish();
        decoded = true;
        return {};
    }

    // Writes the new version beside `target` from `made`'s stream.
    Outcome decodeNewVersion(const PatchEntry& entry, const std::string& target,
                             const PatchSource& made, DeltaBase& base) {
        std::string temp = WorkFilePath(target, kNewSuffix);
        std::unique_ptr<File> newFile;
        FsError error = fs_.create(temp, newFile);
        if (error != FsError::none)
            return FsFailure(error, "create", temp);
        ProgressMeter meter(listener_, entry.newSize);
        HashingFileSink sink(*newFile, digestPool_, entry.newSize);
        Outcome decoded = decodeStream(
            entry, target, made, base, entry.newSize, sink,
            [&] { return FsFailure(sink.error(), "write", temp); }, meter);
        if (!decoded.ok())
            return decoded;
        return finishNewVersion(entry, target, std::move(newFile), sink, meter);
    }

    // A gzip file made through its deflate form: the old version's form,
    // in memory, gives the new version's, which gives the file.
    Outcome writeThroughDeflateForm(const PatchEntry& entry, const std::string& target) {
        DeltaBase oldFile;
        Outcome opened = oldFile.append(fs_, target, entry.oldSize);
        if (!opened.ok())
            return opened;
        std::vector<uint8_t> old(static_cast<std::size_t>(entry.oldSize));
        if (!oldFile.readAt(0, old.data(), old.size()))
            return FsFailure(oldFile.error(), "read", target);
        std::vector<uint8_t> oldForm;
        if (!delta::ToDeflateFormUnchecked(old.data(), old.size(), oldForm))
            return oldFileChanged(entry, target, DoesNotFit(entry));
        DeltaBase base;
        base.append(oldForm);
        ProgressMeter meter(listener_, entry.formSize);
        delta::MemorySink newForm;
        Outcome decoded = decodeStream(
            entry, target, entry, base, entry.formSize, newForm,
            [&] {
                return Outcome{PATCH_RESULT_OUT_OF_MEMORY,
                               "not enough memory to rebuild " + entry.path};
            },
            meter);
        if (!decoded.ok())
            return decoded;
        std::vector<uint8_t> made;
        if (!delta::FromDeflateForm(newForm.bytes.data(), newForm.bytes.size(),
                                    static_cast<std::size_t>(entry.newSize), made))
            return oldFileChanged(entry, target, DoesNotFit(entry));
        if (made.size() != entry.newSize ||
            DigestOfBytes(made.data(), made.size()) != entry.newDigest)
            return oldFileChanged(entry, target, RebuiltDiffers(entry));
        return writeMadeVersion(entry, target, made, meter);
    }

    // Writes a new version made ahead beside `target`, and has it checked
    // meanwhile; one that other files are made from is checked first, as
    // they read it before the commit.
    Outcome writeMadeAhead(const PatchEntry& entry, const std::string& target,
                           std::vector<uint8_t> made) {
        const bool readByOthers = lastReader_.count(&entry) != 0;
        if (readByOthers && DigestOfBytes(made.data(), made.size()) != entry.newDigest)
            return oldFileChanged(entry, target, RebuiltDiffers(entry));
        ProgressMeter meter(listener_, entry.newSize);
        Outcome written = writeMadeVersion(entry, target, made, meter);
        if (written.ok() && !readByOthers)
            madeChecks_.add(&entry, std::move(made));
        return written;
    }

    // Writes the new version made in memory beside `target`.
    Outcome writeMadeVersion(const PatchEntry& entry, const std::string& target,
                             const std::vector<uint8_t>& made, ProgressMeter& meter) {
        std::string temp = WorkFilePath(target, kNewSuffix);
        std::unique_ptr<File> newFile;
        FsError error = fs_.create(temp, newFile);
        if (error != FsError::none)
            return FsFailure(error, "create", temp);
        error = newFile->writeAt(0, made.data(), made.size());
        if (error != FsError::none)
            return FsFailure(error, "write", temp);
        return keepNewVersion(entry, temp, std::move(newFile), meter);
    }

    // Decodes `made`'s stream against `base` into `sink`, `size` bytes;
    // `writeFailed` says why the sink refused.
    Outcome decodeStream(const PatchEntry& entry, const std::string& target,
                         const PatchSource& made, DeltaBase& base, uint64_t size, delta::Sink& sink,
                         const std::function<Outcome()>& writeFailed, ProgressMeter& meter) {
        FileRangeReader stream(patchFile_, made.streamOffset, made.streamLength);
        delta::Status status =
            delta::Decode(base, stream, size, sink, [&](uint64_t done, uint64_t) {
                meter.advance(done);
                return true;
            });
        switch (status) {
        case delta::Status::ok:
            return {};
        case delta::Status::readFailed:
            if (base.error() != FsError::none)
                return FsFailure(base.error(), "read", base.failedPath());
            return FsFailure(stream.error(), "read the patch file for", entry.path);
        case delta::Status::writeFailed:
            return writeFailed();
        case delta::Status::outOfMemory:
            break;
        case delta::Status::corrupt:
            return oldFileChanged(entry, target, DoesNotFit(entry));
        }
        return {PATCH_RESULT_OUT_OF_MEMORY, "not enough memory to rebuild " + entry.path};
    }

    static Outcome DoesNotFit(const PatchEntry& entry) {
        return {PATCH_RESULT_BAD_RESULT,
                "the patch's data for " + entry.path + " does not fit its old version"};
    }

    // Checks the new version written to `sink` and hands it to the flushes.
    Outcome finishNewVersion(const PatchEntry& entry, const std::string& target,
                             std::unique_ptr<File> newFile, HashingFileSink& sink,
                             ProgressMeter& meter) {
        if (sink.size() != entry.newSize || sink.finish() != entry.newDigest)
            return oldFileChanged(entry, target, RebuiltDiffers(entry));
        return keepNewVersion(entry, WorkFilePath(target, kNewSuffix), std::move(newFile), meter);
    }

    // A new version written whole and right at `temp`: held for the files
    // made from it, or handed to the flushes.
    Outcome keepNewVersion(const PatchEntry& entry, const std::string& temp,
                           std::unique_ptr<File> newFile, ProgressMeter& meter) {
        FsError error = FsError::none;
        if (entry.flags & kEntryExecutable)
            error = newFile->setExecutable(true);
        if (error != FsError::none)
            return FsFailure(error, "write", temp);
        if (lastReader_.count(&entry) && held_.size() < kMaxHeldNewVersions)
            held_.emplace(&entry, std::move(newFile));
        else
            handToFlushes(std::move(newFile), temp);
        meter.finish();
        return {};
    }

    // The new versions held for `reader` alone go to the flushes; after the
    // last file, any left.
    void releaseHeldNewVersions(const PatchEntry* reader) {
        for (auto held = held_.begin(); held != held_.end();) {
            if (reader != nullptr && lastReader_[held->first] != reader) {
                ++held;
                continue;
            }
            handToFlushes(std::move(held->second),
                          WorkFilePath(JoinPath(directory_, held->first->path), kNewSuffix));
            held = held_.erase(held);
        }
    }

    static Outcome RebuiltDiffers(const PatchEntry& entry) {
        return {PATCH_RESULT_BAD_RESULT,
                "the rebuilt " + entry.path + " differs from the version the patch makes"};
    }

    void handToFlushes(std::unique_ptr<File> file, const std::string& path) {
        if (flushes_.full())
            listener_.whilePulsing([this] {
                flushes_.waitForRoom();
                return FsError::none;
            });
        flushes_.add(std::move(file), path);
    }

    HeldNewVersion heldNewVersion() const {
        return [this](std::size_t index) -> File* {
            const auto held = held_.find(&patch_.entries[index]);
            return held == held_.end() ? nullptr : held->second.get();
        };
    }

    // A reference's new version: written beside its place by this run, or
    // already in place.
    NewVersionPath newVersionPath() const {
        return [this](std::size_t index) {
            const PatchEntry* reference = &patch_.entries[index];
            const std::string path = JoinPath(directory_, reference->path);
            return std::find(work_.begin(), work_.end(), reference) != work_.end()
                       ? WorkFilePath(path, kNewSuffix)
                       : path;
        };
    }

    // A rebuilt file that came out wrong because its old version was edited
    // while it was read is the product's change, not the patch's fault.
    Outcome oldFileChanged(const PatchEntry& entry, const std::string& target,
                           const Outcome& otherwise) {
        if (entry.kind != ChangeKind::changed)
            return otherwise;
        Outcome unchanged = checkUnchanged(entry, target);
        return unchanged.ok() ? otherwise : unchanged;
    }

    // Puts every new version in place; the old ones become backups.
    Outcome commit() {
        Outcome outcome = putNextJournalInPlace(JournalPhase::commit);
        if (outcome.ok())
            outcome = startNextJournal(JournalPhase::cleanup);
        if (!outcome.ok())
            return outcome;
        FsError error = FsError::none;
        for (const PatchEntry* entry : work_) {
            if (IsDirectoryKind(entry->kind))
                continue;
            std::string target = JoinPath(directory_, entry->path);
            auto update = std::find_if(updates_.begin(), updates_.end(),
                                       [&](const InPlaceUpdate& u) { return u.entry == entry; });
            if (update != updates_.end()) {
                outcome = updateInPlace(*entry, target, *update);
                if (!outcome.ok())
                    return outcome;
                continue;
            }
            bool moved = std::count(movedEarly_.begin(), movedEarly_.end(), entry) > 0;
            if (HasOldFile(entry->kind) && !moved) {
                outcome = moveToBackup(*entry);
                if (!outcome.ok())
                    return outcome;
            }
            if (HasNewFile(entry->kind)) {
                error = fs_.rename(WorkFilePath(target, kNewSuffix), target);
                if (error != FsError::none)
                    return FsFailure(error, "replace", target);
            }
        }
        return syncTouchedDirectories();
    }

    // Writes the new bytes into the old file itself, still the one the survey
    // saw, and flushes them.
    Outcome updateInPlace(const PatchEntry& entry, const std::string& target,
                          InPlaceUpdate& update) {
        Outcome outcome = checkUnchanged(entry, target);
        if (!outcome.ok())
            return outcome;
        FsError error = WriteStretches(*update.file, update.stretches, StretchBytes::updated);
        if (error == FsError::none)
            error = update.file->sync();
        if (error == FsError::none)
            error = update.file->close();
        update.file.reset();
        return error == FsError::none ? Outcome{} : FsFailure(error, "write", target);
    }

    // Every rename must be on disk before the first backup goes: the
    // directories of all entries, the new ones included, are synced. The
    // product's own folder is among them only as an entry's parent: the
    // journal there is made durable where it is put in place.
    Outcome syncTouchedDirectories() {
        std::set<std::string> directories;
        for (const PatchEntry* entry : work_) {
            std::string parent = ParentPath(entry->path);
            directories.insert(parent.empty() ? directory_ : JoinPath(directory_, parent));
            if (entry->kind == ChangeKind::directoryAdded)
                directories.insert(JoinPath(directory_, entry->path));
        }
        for (const std::string& directory : directories) {
            FsError error = fs_.syncDirectory(directory);
            if (error != FsError::none)
                return FsFailure(error, "make the changes durable in", directory);
        }
        return {};
    }

    Outcome cleanup() {
        Outcome inPlace = putNextJournalInPlace(JournalPhase::cleanup);
        if (!inPlace.ok())
            return undo(inPlace);
        OwnBackups ownBackups;
        for (const auto& [entry, node] : surveyed_)
            ownBackups.emplace(entry->path, node);
        std::vector<std::string> kept;
        Outcome outcome = FinishCleanup(fs_, directory_, journal_, kept, ownBackups);
        for (const std::string& path : kept)
            listener_.note("directory " + path + " holds files the patch does not know; it stays");
        if (!outcome.ok())
            return {PATCH_RESULT_NOT_RECOVERED, "the patch is applied, but " + outcome.message +
                                                    "; the next run will finish the clean-up"};
        return {};
    }

    Outcome undo(const Outcome& failure) {
        // The new versions being flushed are closed before they are deleted,
        // and the files to update before their old bytes are put back. A
        // file not written yet needs none: its undo record only goes, so
        // that a file another program changed meanwhile is not taken for
        // one the run left half updated.
        decodeAhead_.stop();
        held_.clear();
        drainFlushes();
        for (const InPlaceUpdate& update : updates_) {
            if (update.file)
                fs_.discard(WorkFilePath(JoinPath(directory_, update.entry->path), kUndoSuffix));
        }
        updates_.clear();
        Outcome undone = RollBack(fs_, directory_, journal_);
        if (undone.ok())
            return failure;
        return {PATCH_RESULT_NOT_RECOVERED, failure.message + "; then " + undone.message +
                                                "; the next run will put the product back"};
    }

    FileSystem& fs_;
    const std::string& directory_;
    File& patchFile_;
    // The patch with each entry to do reduced to the source the product holds.
    Patch patch_;
    KeepAliveListener& listener_;
    // New versions flushed to disk while the next one is decoded.
    FlushQueue flushes_;
    // Digests the product's files and the new versions on all cores.
    DigestPool digestPool_;
    // The old versions checked while they are decoded.
    DeferredDigests deferredDigests_{digestPool_};
    // The new versions made ahead, checked while they are flushed.
    MadeVersionChecks madeChecks_{digestPool_};
    // What the plan has to say, said once it is made, on the run's thread.
    std::vector<std::string> plannedNotes_;
    std::vector<const PatchEntry*> work_;
    std::vector<const PatchEntry*> movedEarly_;
    std::map<const PatchEntry*, NodeInfo> surveyed_;
    // For each entry found at a bridge's old version: the sources its
    // bridges lead to, the last of which makes the new version.
    std::map<const PatchEntry*, std::vector<PatchSource>> bridges_;
    // The files to update where they are at the commit.
    std::vector<InPlaceUpdate> updates_;
    // For each entry whose new version others are made from, the last of
    // them to be written.
    std::map<const PatchEntry*, const PatchEntry*> lastReader_;
    // New versions held open for the files made from them, which read them
    // through these handles: they are flushed once the last is written.
    std::map<const PatchEntry*, std::unique_ptr<File>> held_;
    Journal journal_;
    DecodeAhead decodeAhead_{*this};
};

Outcome OpenPatch(FileSystem& fs, const std::string& patchPath, std::unique_ptr<File>& file,
                  Patch& patch) {
    FsError error = fs.openRead(patchPath, file);
    if (error != FsError::none)
        return {PATCH_RESULT_INVALID_PATCH,
                "cannot open the patch file " + patchPath + ": " + FsErrorText(error)};
    std::string problem;
    if (!ReadPatch(*file, patch, problem))
        return {PATCH_RESULT_INVALID_PATCH, "the patch file " + patchPath + " " + problem};
    return {};
}

Outcome OpenProduct(FileSystem& fs, const std::string& directory,
                    std::unique_ptr<DirectoryTree>& tree) {
    FsError error = fs.openTree(directory, tree);
    if (error == FsError::none)
        return {};
    if (error == FsError::notFound)
        return {PATCH_RESULT_FILE_NOT_FOUND, "the product directory " + directory + " is missing"};
    return FsFailure(error, "open the product directory", directory);
}

} // namespace

Outcome ApplyPatch(FileSystem& system, const std::string& productDirectory,
                   const std::string& patchPath, ApplyListener& caller,
                   const MonotonicClock& clock) {
    KeepAliveListener listener(caller, clock);
    KeepAliveFileSystem fs(system, listener);
    // Everything in the product directory goes through the tree, which
    // follows no link below it, and holds the run lock until it is closed.
    std::unique_ptr<DirectoryTree> tree;
    Outcome outcome = OpenProduct(system, productDirectory, tree);
    if (!outcome.ok())
        return outcome;
    FsError error = tree->lock();
    if (error == FsError::inUse)
        return {PATCH_RESULT_RUN_IN_PROGRESS,
                "another patch run is in progress in " + productDirectory};
    if (error != FsError::none)
        return FsFailure(error, "lock the product directory", productDirectory);
    KeepAliveFileSystem product(*tree, listener);

    std::string note;
    outcome = RecoverInterruptedRun(product, productDirectory, note);
    if (!note.empty())
        listener.note(note);
    if (!outcome.ok())
        return outcome;

    std::unique_ptr<File> patchFile;
    Patch patch;
    // A table of a million entries takes seconds to check, and to free: that
    // happens on the listener's worker too.
    listener.whilePulsing([&] {
        outcome = OpenPatch(fs, patchPath, patchFile, patch);
        return FsError::none;
    });
    listener.patchFileChecked(outcome.ok());
    if (!outcome.ok())
        return outcome;
    // The run keeps a copy of the table of its own, as long to make as to free.
    std::unique_ptr<ApplyRun> run;
    listener.whilePulsing([&] {
        run = std::make_unique<ApplyRun>(product, productDirectory, *patchFile, patch, listener);
        return FsError::none;
    });
    outcome = run->run();
    listener.whilePulsing([&] {
        run.reset();
        patch = Patch{};
        return FsError::none;
    });
    return outcome;
}

Outcome LoadPatch(FileSystem& fs, const std::string& patchPath, Patch& patch) {
    std::unique_ptr<File> file;
    return OpenPatch(fs, patchPath, file, patch);
}

Outcome VerifyTree(FileSystem& fs, const std::string& productDirectory,
                   const std::string& patchPath, TreeReport& report, const HashProgress& hashing) {
    Patch patch;
    Outcome outcome = LoadPatch(fs, patchPath, patch);
    if (!outcome.ok())
        return outcome;
    std::unique_ptr<DirectoryTree> product;
    outcome = OpenProduct(fs, productDirectory, product);
    if (!outcome.ok())
        return outcome;
    DigestPool pool;
    report = ReportReleases(patch, SurveyTree(*product, productDirectory, patch, pool, hashing));
    return {};
}

} // namespace engine
