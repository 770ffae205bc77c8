// Names as Windows lists them, in the engine's UTF-8.
#include "engine/Utf16.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf16Test, EncodesEveryUnitAndKeepsUnpairedSurrogatesApart) {
    struct Case {
        std::u16string units;
        std::string utf8;
    };
    const Case cases[] = {
        {u"Zürich.dat", "Z\xC3\xBCrich.dat"},
        {u"東京", "\xE6\x9D\xB1\xE4\xBA\xAC"},
        {u"\U0001D11E", "\xF0\x9D\x84\x9E"}, // a pair: one code point outside the BMP
        {u"a\xD834", "a\xED\xA0\xB4"},       // a high surrogate at the end
        {u"\xDD1E-", "\xED\xB4\x9E-"},       // a low surrogate first
        {u"\xD834\xD834\xDD1E", "\xED\xA0\xB4\xF0\x9D\x84\x9E"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine::Utf8FromUtf16(c.units.data(), c.units.size()), c.utf8);
}

} // namespace
