#pragma once
// Gzip files for the tests of the deflate form: zlib's, of texts that grow
// release by release as changelogs do.
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

namespace delta::test {

using GzipBytes = std::vector<uint8_t>;

// A gzip member of `text` as zlib writes it.
inline GzipBytes Gzip(const std::string& text, int level, int strategy = Z_DEFAULT_STRATEGY,
                      bool named = false) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, strategy), Z_OK);
    gz_header header{};
    std::string name = "changelog.Debian", comment = "made for a test";
    header.name = reinterpret_cast<Bytef*>(name.data());
    header.comment = reinterpret_cast<Bytef*>(comment.data());
    if (named) {
        deflateSetHeader(&stream, &header);
    }
    GzipBytes out(deflateBound(&stream, static_cast<uLong>(text.size())) + 64);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A changelog of `entries` releases, the newest first, as packages have them.
inline std::string Changelog(int entries) {
    std::string text;
    for (int n = entries; n > 0; --n) {
        std::mt19937 entry(static_cast<uint32_t>(n));
        text += "quorlind (2." + std::to_string(n) + "-1) unstable; urgency=medium\n\n";
        for (uint32_t change = entry() % 4 + 1; change > 0; --change) {
            text += "  * Fix issue #" + std::to_string(entry() % 90000) + " in module " +
                    std::to_string(entry() % 40) + ", reported upstream.\n";
        }
        text += "\n -- Maintainer <maintainer@example.org>  Mon, " + std::to_string(n % 28 + 1) +
                " Jan 2024 12:00:00 +0000\n\n";
    }
    return text;
}

} // namespace delta::test
