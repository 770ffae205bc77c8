/*
 * Decides whether a path named by a patch is acceptable, and supplies the text helpers around
 * that: UTF-8 validation, case folding and escaping for display. One strict decoder drives all
 * three helpers; it steps over a single byte whenever it fails, so their loops also end on
 * malformed input. The path check tests the text as a whole first, then cuts it at each '/' and
 * tests one component at a time, and the first broken rule supplies the reason. No state is kept
 * between calls.
 */
#include "engine/PatchPath.h"

#include "engine/Utf16.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace engine {
namespace {

struct CaseMapping {
    uint16_t from, to;
};

// Must stay sorted by `from`, because the lookup is a binary search.
constexpr CaseMapping kUpperCase[] = {
#include "engine/UpperCaseTable.inc"
};

char32_t UpperCase(char32_t codePoint) {
    auto found = std::lower_bound(
        std::begin(kUpperCase), std::end(kUpperCase), codePoint,
        [](const CaseMapping& mapping, char32_t key) { return mapping.from < key; });
    // The search yields the first entry not below the key, so equality still has to be tested. A
    // code point above 0xFFFF can't equal a 16-bit `from` and comes back unchanged.
    return found != std::end(kUpperCase) && found->from == codePoint ? found->to : codePoint;
}

// The code point at `at`, moving `at` past it; false (and `at` past one byte)
// where the text is not well-formed UTF-8.
bool NextCodePoint(std::string_view text, std::size_t& at, char32_t& codePoint) {
    auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    // Bytes 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only begin overlong forms,
    // and 0xF5 upwards would exceed U+10FFFF, so these get length 0.
    std::size_t length = lead < 0x80   ? 1
                         : lead < 0xC2 ? 0
                         : lead < 0xE0 ? 2
                         : lead < 0xF0 ? 3
                         : lead < 0xF5 ? 4
                                       : 0;
    if (length == 0 || text.size() - at < length) {
        ++at;
        return false;
    }
    // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For
    // E2 82 AC the value goes 0x2, 0x82, 0x20AC.
    codePoint = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            ++at;
            return false;
        }
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3F);
    }
    constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    // The lead byte alone doesn't rule these out: E0 80 80 decodes to 0, below 0x800, and F4 90 80
    // 80 to 0x110000.
    if (codePoint < kShortest[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint < 0xE000)) {
        ++at;
        return false;
    }
    at += length;
    return true;
}

bool IsDeviceName(std::string_view component) {
    // Only the part before the first dot counts, without trailing blanks, so "nul .txt" is refused
    // as "NUL".
    std::string base = FoldCase(std::string(component.substr(0, component.find('.'))));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
        base == "CONOUT$")
        return true;
    if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0))
        return false;
    // What follows the three letters must be exactly one digit: "COM1" is a device, "COM10" is
    // not.
    std::string_view digit = std::string_view(base).substr(3);
    // Windows also reserves the superscript digits 1, 2 and 3.
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\u00B9" ||
           digit == "\u00B2" || digit == "\u00B3";
}

bool CheckComponent(std::string_view component, std::string& problem) {
    if (component.empty()) {
        problem = "has an empty component (a leading, doubled or trailing '/')";
        return false;
    }
    if (component == "." || component == "..") {
        problem = "has a '.' or '..' component";
        return false;
    }
    for (char c : component) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == ':') {
            problem = "has a ':' (a drive letter or a stream name)";
            return false;
        }
        // strchr also matches the terminating zero, but a zero byte is already caught by the first
        // test.
        if (byte < 0x20 || byte == 0x7F || std::strchr("<>\"|?*", c)) {
            problem = "has a character that Windows does not allow in names";
            return false;
        }
    }
    // Windows drops such endings, so two different paths could reach one file.
    if (component.back() == '.' || component.back() == ' ') {
        problem = "has a name ending in a dot or a blank";
        return false;
    }
    if (IsDeviceName(component)) {
        problem = "names a device";
        return false;
    }
    return true;
}

} // namespace

bool CheckPatchPath(const std::string& path, std::string& problem) {
    if (path.empty()) {
        problem = "is empty";
        return false;
    }
    if (!IsValidUtf8(path)) {
        problem = "is not valid UTF-8";
        return false;
    }
    if (path.size() > kMaxPathLength) {
        problem = "is longer than " + std::to_string(kMaxPathLength) + " bytes";
        return false;
    }
    if (path.find('\\') != std::string::npos) {
        problem = "has a backslash (components are separated by '/')";
        return false;
    }
    if (path.front() == '/') {
        problem = "is absolute";
        return false;
    }
    std::string_view rest = path;
    for (;;) {
        std::size_t slash = rest.find('/');
        if (!CheckComponent(rest.substr(0, slash), problem))
            return false;
        // A trailing '/' doesn't end the loop here: "a/" leaves an empty rest, which the next
        // round refuses as an empty component.
        if (slash == std::string_view::npos)
            return true;
        rest.remove_prefix(slash + 1);
    }
}

bool IsValidUtf8(std::string_view text) {
    char32_t codePoint = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (!NextCodePoint(text, at, codePoint))
            return false;
    }
    return true;
}

std::string EscapeName(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    char32_t codePoint = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t start = at;
        // `codePoint` is meaningful only after a successful decode, hence the order of the tests.
        // A refused character is escaped bytewise: U+0085 becomes \xC2\x85.
        if (NextCodePoint(text, at, codePoint) && codePoint >= 0x20 && codePoint != 0x7F &&
            codePoint != '\\' && !(codePoint >= 0x80 && codePoint < 0xA0)) {
            out.append(text.substr(start, at - start));
            continue;
        }
        for (std::size_t i = start; i < at; ++i) {
            auto byte = static_cast<unsigned char>(text[i]);
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

std::string FoldCase(const std::string& text) {
    std::string folded;
    folded.reserve(text.size());
    char32_t codePoint = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t start = at;
        if (NextCodePoint(text, at, codePoint))
            AppendUtf8(UpperCase(codePoint), folded);
        else
            folded.push_back(text[start]);
    }
    return folded;
}

} // namespace engine
