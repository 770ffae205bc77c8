/*
 * Converts between the active code page and UTF-8 by way of UTF-16, the form the Windows calls
 * convert to and from. Each of those conversions asks first for the size, then fills a buffer of
 * exactly that size. When the active code page is already UTF-8, text passes through untouched.
 */
#include "engine/AnsiCodePage.h"

#include "engine/Utf16.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace engine {
namespace {

std::wstring Wide(UINT codePage, const std::string& text) {
    // The length is passed explicitly, so the count includes no terminator and embedded zeros
    // survive.
    int units =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // Zero means empty text or a failed call; both give an empty string.
    if (units <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        units);
    return wide;
}

} // namespace

std::string Utf8FromAnsi(const std::string& text) {
    if (GetACP() == CP_UTF8)
        return text;
    std::wstring wide = Wide(CP_ACP, text);
    return Utf8FromUtf16(wide.data(), wide.size());
}

std::string AnsiFromUtf8(const std::string& text) {
    if (GetACP() == CP_UTF8 || text.empty())
        return text;
    std::wstring wide = Wide(CP_UTF8, text);
    // No best fit: a character the code page lacks is shown as '?', not as a
    // look-alike that names another file.
    int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                    static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::string ansi(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                        ansi.data(), bytes, nullptr, nullptr);
    return ansi;
}

} // namespace engine
