#pragma once
// The program's texts: string-table numbers by name, and the built-in texts.
// String-table texts are loaded by number at the moment of use (CString::LoadString).

namespace patching {

enum StringId : unsigned {
#define STRING_ENTRY(name, id, text) name = id,
#include "patching/StringTable.inc"
#undef STRING_ENTRY
};

// The string table's text for `id`, or null where the table has no such entry:
// the table as the resource script has it, for native tests.
const char* StringTableText(unsigned id);

} // namespace patching

// Built-in texts. "\n" is one line feed; every other backslash is literal.
inline constexpr char szReportFormat[] = "%s\n%s\n\n%s";
inline constexpr char szCodeReportFormat[] = "msg id = %x\n%s\n\n%s";
inline constexpr char szInvalidPatchFile[] = "Invalid Patch File";
inline constexpr char szPatchingFormat[] = "Patching %s ...";
inline constexpr char szFileCountFormat[] = "There are %d files to patch.";
inline constexpr char szRunProgressFormat[] = "Patch process is %d %% complete.";
inline constexpr char szFileProgressFormat[] = "%s patch is %d %% complete.";
inline constexpr char szBlank[] = " ";
inline constexpr char szPathValueName[] = "Path";
inline constexpr char szNoExeMessage[] = "Cannot continue patch without executable name.";
inline constexpr char szErrorCaption[] = "Error";
inline constexpr char szFilenameMustBe[] = "Filename must be ";
inline constexpr char szWrongNameCaption[] = "Hello";
inline constexpr char szExePattern[] = "*.exe";
// The built-in texts that name the product: defined by the product profile
// that the program links (cmake/ProductProfile.cmake), like the string table.
extern const char szExeProbeName[]; // "\\" + the executable's name in lower case
extern const char szAppPathsKey[];  // App Paths key of the executable, under HKLM
extern const char szAboutVersion[];
extern const char szAboutCaption[];
// The registry read's line when the system has no text for the error code.
inline constexpr char szSystemErrorFormat[] = "System error %ld.";
// The chosen executable's path or folder is too long for the patch engine's command line.
inline constexpr char szPathTooLong[] =
    "The path of the chosen file is too long for the patch. Please choose the executable "
    "in a folder with a shorter path.";
