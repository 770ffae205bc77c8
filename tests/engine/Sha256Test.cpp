// The digest against the published SHA-256 examples, through whichever
// backend this build uses (the system's CNG under Wine, libgcrypt natively).
#include "engine/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace {

std::string HexOf(const std::string& text) {
    engine::Sha256 sha;
    sha.update(text.data(), text.size());
    return engine::DigestHex(sha.finish());
}

TEST(Sha256Test, PublishedExamples) {
    struct Case {
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HexOf(c.text), c.digest) << '"' << c.text << '"';
}

// A million 'a' in pieces that straddle the 64-byte blocks every way, then the
// same object again: finish() leaves it ready for a new stream.
TEST(Sha256Test, PiecesOfAnySizeAndReuseAfterFinish) {
    const std::string million(1000000, 'a');
    engine::Sha256 sha;
    const std::size_t pieces[] = {1, 63, 64, 65, 127, 4096, 100003};
    std::size_t done = 0;
    for (std::size_t i = 0; done < million.size(); ++i) {
        const std::size_t length = std::min(pieces[i % std::size(pieces)], million.size() - done);
        sha.update(million.data() + done, length);
        done += length;
    }
    EXPECT_EQ(engine::DigestHex(sha.finish()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    sha.update("abc", 3);
    EXPECT_EQ(engine::DigestHex(sha.finish()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
