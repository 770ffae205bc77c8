/*
 * Both conversions return a copy of their input, bytes unchanged.
 */
#include "engine/AnsiCodePage.h"

namespace engine {

std::string Utf8FromAnsi(const std::string& text) {
    return text;
}

std::string AnsiFromUtf8(const std::string& text) {
    return text;
}

} // namespace engine
