#pragma once
// Text between the program, which speaks the system's ANSI code page, and the
// engine, which works in UTF-8. On Windows the conversions follow the code
// page's own rules, double-byte code pages (932, 936, 949, 950) included, so a
// character whose second byte is 0x5C stays one character; elsewhere there is
// no such code page and the text is taken to be UTF-8 already.
#include <string>

namespace engine {

std::string Utf8FromAnsi(const std::string& text);

// Characters the code page lacks become its default character ('?').
std::string AnsiFromUtf8(const std::string& text);

} // namespace engine
