/*
 * Builds indented JSON in `out_`, call by call. `hasMembers_` is a stack with one flag for each
 * open object or array: its depth sets the indentation, and its top tells whether a comma is due.
 * Keys, values and opening brackets all pass through beginValue, which places that comma and the
 * line break. The caller keeps the order: a key before each value in an object, and an end call
 * for each begin.
 */
#include "tool/Json.h"

namespace tool {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0:
// no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t Utf8SequenceLength(std::string_view text) {
    // Needs at least one byte; JsonString calls it only while text is left.
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    // The range allowed for the second byte, narrowed below for four lead bytes. E0 80 80 would be
    // overlong, ED A0 80 is the surrogate U+D800, and F4 90 80 80 is U+110000.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    const auto second = static_cast<unsigned char>(text[1]);
    if (second < low || second > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!IsContinuation(static_cast<unsigned char>(text[i])))
            return 0;
    return length;
}

void AppendEscaped(std::string& out, unsigned char byte) {
    switch (byte) {
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    default:
        break;
    }
    if (byte < 0x20) {
        constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
        return;
    }
    out += static_cast<char>(byte);
}

} // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        if (length == 0) {
            out += kReplacement;
            // Skips one byte only, so that the next valid character isn't lost: E2 82 41 gives two
            // replacements and then "A".
            text.remove_prefix(1);
        } else if (length == 1) {
            AppendEscaped(out, static_cast<unsigned char>(text[0]));
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    out += '"';
    return out;
}

void JsonWriter::newLine() {
    out_ += '\n';
    out_.append(2 * hasMembers_.size(), ' ');
}

void JsonWriter::beginValue() {
    // The key has already placed the comma and line break, so its value follows on the same line.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (hasMembers_.empty())
        return;
    if (hasMembers_.back())
        out_ += ',';
    hasMembers_.back() = true;
    newLine();
}

void JsonWriter::open(char bracket) {
    beginValue();
    out_ += bracket;
    hasMembers_.push_back(false);
}

// Needs an open object or array. The level is popped before the line break, so the bracket lines
// up with the line that opened it; an empty one closes at once, as {} or []. Closing the outermost
// one ends the text with a newline.
void JsonWriter::close(char bracket) {
    const bool hadMembers = hasMembers_.back();
    hasMembers_.pop_back();
    if (hadMembers)
        newLine();
    out_ += bracket;
    if (hasMembers_.empty())
        out_ += '\n';
}

JsonWriter& JsonWriter::beginObject() {
    open('{');
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    close('}');
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    open('[');
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    close(']');
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    beginValue();
    out_ += JsonString(name);
    out_ += ": ";
    // Makes the next beginValue add nothing, whether a plain value or an opening bracket follows.
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    beginValue();
    out_ += JsonString(text);
    return *this;
}

JsonWriter& JsonWriter::value(uint64_t number) {
    beginValue();
    out_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool truth) {
    beginValue();
    out_ += truth ? "true" : "false";
    return *this;
}

} // namespace tool
