#pragma once
// A small JSON writer for patchtool's machine-readable output: objects,
// arrays, strings, unsigned numbers and booleans, two-space indented.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

// `text` as a JSON string literal, quotes included. Quotes, backslashes and
// control bytes are escaped; bytes that are not valid UTF-8 become U+FFFD, so
// that the output is valid JSON whatever a file name holds.
std::string JsonString(std::string_view text);

class JsonWriter {
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    // The name of the next member of the current object.
    JsonWriter& key(std::string_view name);
    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(uint64_t number);
    JsonWriter& boolean(bool truth);

    // The document so far, ending in a line feed once the outermost value is closed.
    const std::string& text() const { return out_; }

private:
    void beginValue();
    void open(char bracket);
    void close(char bracket);
    void newLine();

    std::string out_;
    // Per open object or array: whether it has a member yet.
    std::vector<bool> hasMembers_;
    bool afterKey_ = false;
};

} // namespace tool
