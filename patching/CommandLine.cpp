/*
 * Joins the three parts of the engine's command line, and tests beforehand whether a directory
 * leaves room for the rest.
 */
#include "patching/CommandLine.h"
#include "patching/Texts.h"
#include "platform/CString.h"
#include <cassert>
#include <cstdio>
#include <cstring>

namespace patching {

bool CommandLineFits(const char* directory) {
    CString patchFile;
    patchFile.LoadString(IDS_PATCH_FILE_QUORLIND_1_1);
    // Strictly less, because the NUL needs a byte: 255 characters pass, 256 do not.
    return std::strlen(directory) + std::strlen(szBlank) + patchFile.GetLength() < kPathTextSize;
}

void BuildCommandLine(const char* directory, const char* patchFile, char* commandLine) {
    const int length =
        std::snprintf(commandLine, kPathTextSize, "%s%s%s", directory, szBlank, patchFile);
    assert(length >= 0 && static_cast<std::size_t>(length) < kPathTextSize);
    (void)length;
}

} // namespace patching
