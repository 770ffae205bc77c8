// patchtool: builds, inspects, verifies and applies patch files.
#include "engine/Engine.h"
#include "engine/Sha256.h"
#include "engine/builder/PatchBuilder.h"
#include "tool/Console.h"
#include "tool/ProgressBar.h"
#include "tool/Reports.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Exit statuses; the engine's own results beyond these come out as 1.
enum ExitStatus {
    // kUsage spells out these numbers for the user, so a change here needs the same change there.
    kExitOk = 0,
    kExitFailure = 1,
    kExitUsage = 2,
    kExitFileNotFound = 15,
    kExitWrongVersion = 36,
    kExitDiskFull = 41,
    kExitInvalidPatch = 65,
};

const char kUsage[] =
    "usage: patchtool COMMAND ARGUMENTS\n"
    "\n"
    "  build OLD_DIR... NEW_DIR -o FILE [--name NAME]...\n"
    "                                  write the patch from each tree OLD_DIR (a release) to the\n"
    "                                  tree NEW_DIR; --name names the releases in order (by\n"
    "                                  default the OLD_DIR folders' names)\n"
    "  info [--json] FILE              list the entries of a patch file\n"
    "  apply DIR FILE                  apply a patch file to the product in DIR\n"
    "  verify [--json] DIR FILE        tell which version DIR holds: old NAME (a release the\n"
    "                                  patch is for), new, mixed (each file listed with its\n"
    "                                  release) or neither\n"
    "  --version                       show the version and the patch formats read and written\n"
    "  --help                          show this text\n"
    "\n"
    "--json prints the answer as one JSON object on standard output.\n"
    "\n"
    "Exit status: 0 success (verify: old, new or mixed), 15 a file to patch is missing,\n"
    "36 a file is at the wrong version (verify: neither), 41 not enough disk space,\n"
    "65 invalid patch file, 1 any other failure, 2 bad usage.\n";

// Translates an engine result into the process's exit status. A result without a case comes out as
// 1, so a new engine result needs its own case only if callers must be able to tell it apart.
int ExitStatusFor(int32_t result) {
    switch (result) {
    case PATCH_RESULT_OK:
        return kExitOk;
    case PATCH_RESULT_FILE_NOT_FOUND:
        return kExitFileNotFound;
    case PATCH_RESULT_WRONG_VERSION:
        return kExitWrongVersion;
    case PATCH_RESULT_DISK_FULL:
        return kExitDiskFull;
    case PATCH_RESULT_INVALID_PATCH:
        return kExitInvalidPatch;
    case PATCH_RESULT_BAD_ARGUMENTS: // also trees that no patch can carry
        return kExitUsage;
    default:
        return kExitFailure;
    }
}

// Prints the engine's message and returns the matching status, so that a command can end with it.
// Meant for outcomes that are not ok: PATCH_RESULT_OK would map to 0 and the command would report
// success.
int Fail(const engine::Outcome& outcome) {
    tool::Print(stderr, "patchtool: %s\n", outcome.message.c_str());
    return ExitStatusFor(outcome.result);
}

// Both the problem and the full usage text go to standard error, so a script reading standard
// output gets nothing it could take for an answer.
int Usage(const char* problem) {
    tool::Print(stderr, "patchtool: %s\n\n%s", problem, kUsage);
    return kExitUsage;
}

// The part as a percentage of the whole with two decimals: 250 of 1000 gives "25.00 %". An empty
// whole gives "-", since there is nothing to divide by.
std::string Ratio(uint64_t part, uint64_t whole) {
    if (whole == 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f %%",
                  100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

// Removes a "--json" from `args`; whether there was one.
bool TakeJsonFlag(std::vector<std::string>& args) {
    const auto flag = std::find(args.begin(), args.end(), "--json");
    if (flag == args.end())
        return false;
    // Only the first match is removed. With "info --json --json FILE" the second one stays as an
    // ordinary argument, and the count check in Info then rejects the line.
    args.erase(flag);
    return true;
}

// Passes the builder's events to one progress bar. The size given with fileStarted is not needed,
// because every fileProgress call brings its own total.
class BuildProgress : public engine::BuildListener {
public:
    void warning(const std::string& text) override {
        // Ends the bar's line first; otherwise the warning would be appended to the half-drawn
        // line.
        bar_.finish();
        tool::Print(stderr, "patchtool: warning: %s\n", text.c_str());
    }
    void fileStarted(const std::string& path, uint64_t) override { bar_.start(path); }
    void fileProgress(uint64_t done, uint64_t total) override { bar_.update(done, total); }
    void done() { bar_.finish(); }

private:
    tool::ProgressBar bar_;
};

// build's arguments: the old trees, the new tree (the last directory), the
// patch file and the releases' names.
bool ParseBuild(const std::vector<std::string>& args, std::vector<engine::Baseline>& baselines,
                std::string& newDirectory, std::string& patchFile) {
    std::vector<std::string> directories, names;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Both options take the next argument as their value, so neither may come last. This test
        // is what lets the ++i further down read args without a bounds check of its own.
        if ((args[i] == "-o" || args[i] == "--name") && i + 1 == args.size())
            return false;
        if (args[i] == "-o") {
            // A second -o is an error rather than an override. The test relies on the caller
            // passing patchFile in empty.
            if (!patchFile.empty())
                return false;
            patchFile = args[++i];
        } else if (args[i] == "--name") {
            names.push_back(args[++i]);
        } else {
            directories.push_back(args[i]);
        }
    }
    // At least one old tree and the new one are needed. Names are all or nothing: with three
    // directories there are two releases, so either no --name or exactly two.
    if (directories.size() < 2 || patchFile.empty() ||
        (!names.empty() && names.size() != directories.size() - 1))
        return false;
    newDirectory = directories.back();
    directories.pop_back();
    // Names and old trees pair up by position, wherever the options stood. "A B C -o P --name x
    // --name y" gives the releases x from A and y from B, with C as the new tree.
    for (std::size_t b = 0; b < directories.size(); ++b)
        baselines.push_back(
            {names.empty() ? engine::BaselineNameOf(directories[b]) : names[b], directories[b]});
    return true;
}

int Build(const std::vector<std::string>& args) {
    std::vector<engine::Baseline> baselines;
    std::string newDirectory, patchFile;
    if (!ParseBuild(args, baselines, newDirectory, patchFile))
        return Usage("build takes OLD_DIR... NEW_DIR -o FILE, and one --name per OLD_DIR or none");
    BuildProgress progress;
    engine::BuildSummary summary;
    engine::Outcome outcome = engine::BuildPatch(engine::SystemFileSystem(), baselines,
                                                 newDirectory, patchFile, progress, summary);
    // Closes the last file's line before the error or the summary is printed; this has to happen
    // on both paths.
    progress.done();
    if (!outcome.ok())
        return Fail(outcome);
    tool::Print(stdout,
                "files changed %u, added %u, removed %u, unchanged %u; directories added %u, "
                "removed %u\n",
                summary.changed, summary.added, summary.removed, summary.unchanged,
                summary.directoriesAdded, summary.directoriesRemoved);
    // The casts match %llu on platforms where uint64_t is a different type from unsigned long
    // long.
    tool::Print(stdout, "new data %llu bytes, patch %llu bytes, ratio %s\n",
                static_cast<unsigned long long>(summary.newBytes),
                static_cast<unsigned long long>(summary.patchBytes),
                Ratio(summary.patchBytes, summary.newBytes).c_str());
    return kExitOk;
}

// The releases the patch is for, one a line.
void PrintBaselines(const engine::Patch& patch) {
    std::string line = "baselines " + std::to_string(patch.baselines.size()) + ":";
    for (const std::string& name : patch.baselines)
        line += " " + name;
    tool::Print(stdout, "%s\n", line.c_str());
}

// One line per further source, under the entry it belongs to. The empty first column is as wide as
// the kind column in Info, so the text starts where the paths do.
void PrintOtherSources(const engine::PatchEntry& entry) {
    for (const engine::PatchSource& source : entry.otherSources) {
        std::string text =
            source.absent ? "also from no file" : "also from " + std::to_string(source.oldSize);
        if (engine::HasStream(entry.kind))
            text += " (stream " + std::to_string(source.streamLength) + ")";
        if (source.bridge)
            text += ", bridged to source " + std::to_string(source.bridgeTo);
        if (source.deflateForm)
            text += ", through its deflate form";
        tool::Print(stdout, "%-18s %s\n", "", text.c_str());
    }
}

// Takes its arguments by value because TakeJsonFlag removes the flag from them; the count check
// that follows then sees only the file.
int Info(std::vector<std::string> args) {
    const bool json = TakeJsonFlag(args);
    if (args.size() != 1)
        return Usage("info takes [--json] FILE");
    engine::Patch patch;
    engine::Outcome outcome = engine::LoadPatch(engine::SystemFileSystem(), args[0], patch);
    if (!outcome.ok())
        return Fail(outcome);
    if (json) {
        tool::Write(stdout, tool::PatchInfoJson(args[0], patch));
        return kExitOk;
    }
    tool::Print(stdout, "patch file %s: format version %u, %zu entries, %llu bytes\ndigest %s\n",
                args[0].c_str(), patch.version, patch.entries.size(),
                static_cast<unsigned long long>(patch.fileSize),
                engine::DigestHex(patch.digest).c_str());
    PrintBaselines(patch);
    for (const engine::PatchEntry& entry : patch.entries) {
        std::string sizes;
        if (engine::HasOldFile(entry.kind))
            sizes += std::to_string(entry.oldSize);
        // The arrow belongs only to a changed file, which has a size on either side, as in "120 ->
        // 150 (stream 40)". Other kinds show whichever size they have.
        if (entry.kind == engine::ChangeKind::changed)
            sizes += " -> ";
        if (engine::HasNewFile(entry.kind))
            sizes += std::to_string(entry.newSize);
        if (engine::HasStream(entry.kind))
            sizes += " (stream " + std::to_string(entry.streamLength) + ")";
        if (entry.bridge)
            sizes += ", bridged to source " + std::to_string(entry.bridgeTo);
        if (entry.deflateForm)
            sizes += ", through its deflate form";
        tool::Print(stdout, "%-18s %s  %s\n", engine::ChangeKindName(entry.kind),
                    entry.path.c_str(), sizes.c_str());
        PrintOtherSources(entry);
    }
    return kExitOk;
}

class ApplyProgress : public engine::ApplyListener {
public:
    void fileCount(int32_t files) override { files_ = files; }
    void fileStarted(const std::string& path) override { bar_.start(path); }
    void fileProgress(int32_t value) override {
        bar_.update(static_cast<uint64_t>(value), PATCH_PROGRESS_FULL);
    }
    void note(const std::string& text) override {
        bar_.finish();
        tool::Print(stderr, "patchtool: %s\n", text.c_str());
    }
    // A terminal keeps its text while the run is silent.
    bool livesOnEvents() const override { return false; }
    void done() { bar_.finish(); }
    int32_t files() const { return files_; }

private:
    tool::ProgressBar bar_;
    int32_t files_ = 0;
};

int Apply(const std::vector<std::string>& args) {
    if (args.size() != 2)
        return Usage("apply takes DIR FILE");
    ApplyProgress progress;
    engine::Outcome outcome =
        engine::ApplyPatch(engine::SystemFileSystem(), args[0], args[1], progress);
    progress.done();
    if (!outcome.ok())
        return Fail(outcome);
    // The number is the one given to fileCount, not a tally of the files started.
    tool::Print(stdout, "patched %s: %d files written\n", args[0].c_str(), progress.files());
    return kExitOk;
}

int Verify(std::vector<std::string> args) {
    const bool json = TakeJsonFlag(args);
    if (args.size() != 2)
        return Usage("verify takes [--json] DIR FILE");
    tool::ProgressBar bar;
    std::string current;
    engine::TreeReport report;
    engine::Outcome outcome =
        engine::VerifyTree(engine::SystemFileSystem(), args[0], args[1], report,
                           [&](const std::string& path, uint64_t done, uint64_t total) {
                               // The verifier has no separate event for a new file, so a change of
                               // path marks one. Restarting the bar on every call would reset its
                               // percentage and label each time.
                               if (path != current)
                                   bar.start(current = path);
                               bar.update(done, total);
                           });
    bar.finish();
    if (!outcome.ok())
        return Fail(outcome);
    if (json) {
        tool::Write(stdout, tool::VerifyJson(args[0], args[1], report));
    } else {
        // The differences go to standard error so that standard output holds only the answer. With
        // --json they are part of the object instead.
        for (const std::string& difference : report.differences)
            tool::Print(stderr, "patchtool: %s\n", difference.c_str());
        tool::Write(stdout, tool::VerifyText(report));
    }
    // Verification itself succeeded here; a tree that is neither version still gets status 36, so
    // scripts can test the result without reading the output.
    return report.version == engine::TreeVersion::neither ? kExitWrongVersion : kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args = tool::Arguments(argc, argv);
    // The list must not contain the program's name, since its first element is taken as the
    // command.
    if (args.empty())
        return Usage("no command given");
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        tool::Write(stdout, kUsage);
        return kExitOk;
    }
    if (command == "--version") {
        tool::Write(stdout, tool::VersionText());
        return kExitOk;
    }
    // An exception that derives from std::exception and leaves a command becomes a message and
    // status 1 instead of ending the process abnormally.
    try {
        if (command == "build")
            return Build(args);
        if (command == "info")
            return Info(args);
        if (command == "apply")
            return Apply(args);
        if (command == "verify")
            return Verify(args);
    } catch (const std::exception& error) {
        tool::Print(stderr, "patchtool: %s\n", error.what());
        return kExitFailure;
    }
    // Reached only when no command matched, as each branch above returns. The joined string lives
    // until Usage has returned, so its c_str() stays valid throughout the call.
    return Usage(("unknown command " + command).c_str());
}
