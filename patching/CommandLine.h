#pragma once
// The patch engine's command line: the product directory, one blank and the
// patch file name, in a fixed buffer. The directory goes in as it stands: not
// quoted, a trailing backslash kept.
#include <cstddef>

namespace patching {

// Size of the directory text, the command line and the locator's working
// texts, terminating NUL included.
constexpr std::size_t kPathTextSize = 256;

// True when `directory`, one blank and the patch file name fit the command
// line's buffer.
bool CommandLineFits(const char* directory);

// Writes `directory`, one blank and `patchFile` into `commandLine`, a buffer
// of kPathTextSize bytes. The caller has made sure that they fit; the text is
// cut at the buffer's end otherwise, never overrun.
void BuildCommandLine(const char* directory, const char* patchFile, char* commandLine);

} // namespace patching
