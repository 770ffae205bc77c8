#include "engine/Sha256Worker.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(Sha256Worker, DigestsLikeTheDirectOneWhateverThePieces) {
    // Empty input, pieces across the worker's buffers, more than all its
    // buffers at once, and one piece far over their sum.
    const std::vector<std::vector<std::size_t>> feeds = {
        {},         {0, 1, 0, 63, 64, 65}, {(1u << 20) - 1, 2, (1u << 20) + 7, 3u << 20},
        {9u << 20}, {1, 13u << 20, 1},
    };
    std::mt19937 rng(7);
    engine::Sha256Worker worker;
    for (const auto& pieces : feeds) {
        engine::Sha256 direct;
        for (std::size_t length : pieces) {
            std::vector<uint8_t> data(length);
            for (auto& byte : data)
                byte = static_cast<uint8_t>(rng());
            direct.update(data.data(), data.size());
            worker.update(data.data(), data.size());
        }
        // The same worker goes on with the next feed after each digest.
        EXPECT_EQ(engine::DigestHex(worker.finish()), engine::DigestHex(direct.finish()))
            << pieces.size() << " pieces";
    }
}

} // namespace
