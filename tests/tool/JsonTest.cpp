// JSON strings as patchtool writes them: escapes where JSON needs them, UTF-8
// kept, and every byte that is not well-formed UTF-8 replaced.
#include "tool/Json.h"

#include <gtest/gtest.h>

namespace {

// The text is a std::string rather than a C string so that a case can hold a zero byte, given with
// an explicit length.
struct Case {
    const char* what;
    std::string text;
    std::string json;
};

// EF BF BD is U+FFFD, expected once for each bad byte and not once per broken sequence: E4 B8 cut
// short gives two, the surrogate ED A0 80 three. In the last case the quote after the cut sequence
// must survive and still be escaped, not be swallowed as a continuation byte.
const Case kCases[] = {
    {"plain", "a b.rtp", "\"a b.rtp\""},
    {"quote and backslash", "q\"b\\s", "\"q\\\"b\\\\s\""},
    {"named controls", "\n\r\t", "\"\\n\\r\\t\""},
    {"other controls", std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001f\\u0000\""},
    {"delete is no control of JSON's", "\x7f", "\"\x7f\""},
    {"two, three and four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80",
     "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\""},
    {"stray continuation and invalid lead", "a\x80\xFF", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
    {"overlong slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    {"overlong three bytes", "\xE0\x80\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    {"cut short at the end", "x\xE4\xB8", "\"x\xEF\xBF\xBD\xEF\xBF\xBD\""},
    {"cut short before a quote", "\xE4\xB8\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\\\"\""},
};

TEST(JsonStringTest, EscapesWhatJsonNeedsAndReplacesWhatIsNotUtf8) {
    for (const Case& c : kCases)
        EXPECT_EQ(tool::JsonString(c.text), c.json) << c.what;
}

// The number is the largest uint64_t, which a double can't hold exactly, so it has to be written
// as an integer. An empty array stays on one line, and a newline follows only the outermost
// closing brace.
TEST(JsonWriterTest, SeparatesMembersAndIndentsNestedValues) {
    tool::JsonWriter json;
    json.beginObject()
        .key("n")
        .value(uint64_t{18446744073709551615u})
        .key("empty")
        .beginArray()
        .endArray()
        .key("list")
        .beginArray()
        .value("a")
        .beginObject()
        .key("k")
        .value("v")
        .endObject()
        .endArray()
        .endObject();
    EXPECT_EQ(json.text(), "{\n"
                           "  \"n\": 18446744073709551615,\n"
                           "  \"empty\": [],\n"
                           "  \"list\": [\n"
                           "    \"a\",\n"
                           "    {\n"
                           "      \"k\": \"v\"\n"
                           "    }\n"
                           "  ]\n"
                           "}\n");
}

} // namespace
