// Writes the demo product's map data for one version: a deterministic set of
// tile records, in which version 1.1 revises a few regions and inserts new
// tiles, as a real data update would; version 1.0.1 corrects one region.
//
//   make_map_data VERSION FILE      VERSION is 1.0, 1.0.1 or 1.1
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Tile {
    uint32_t id;
    uint16_t height;
    uint16_t terrain;
    uint32_t neighbours[4];
};

uint32_t nextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

std::vector<Tile> makeTiles(bool revised, bool corrected) {
    constexpr uint32_t kTiles = 96 * 1024;
    std::vector<Tile> tiles;
    uint32_t state = 0x51u;
    for (uint32_t id = 0; id < kTiles; ++id) {
        Tile tile{};
        tile.id = id;
        tile.height = static_cast<uint16_t>(nextRandom(state) % 900);
        tile.terrain = static_cast<uint16_t>(nextRandom(state) % 7);
        for (uint32_t& neighbour : tile.neighbours) {
            neighbour = nextRandom(state) % kTiles;
        }
        if (revised && id % 4096 < 64) {
            tile.height = static_cast<uint16_t>(tile.height + 3); // resurveyed region
        }
        if (corrected && id >= 50000 && id < 50100) {
            tile.terrain = static_cast<uint16_t>((tile.terrain + 1) % 7); // mislabelled region
        }
        tiles.push_back(tile);
        if (revised && id % 20000 == 19999) {
            Tile added = tile;
            added.id = kTiles + id; // new tile inserted by the update
            added.terrain = 7;
            tiles.push_back(added);
        }
    }
    return tiles;
}

} // namespace

int main(int argc, char** argv) {
    const bool known =
        argc == 3 && (std::strcmp(argv[1], "1.0") == 0 || std::strcmp(argv[1], "1.0.1") == 0 ||
                      std::strcmp(argv[1], "1.1") == 0);
    if (!known) {
        std::fprintf(stderr, "usage: make_map_data 1.0|1.0.1|1.1 FILE\n");
        return 2;
    }
    const std::vector<Tile> tiles =
        makeTiles(std::strcmp(argv[1], "1.1") == 0, std::strcmp(argv[1], "1.0.1") == 0);
    std::FILE* file = std::fopen(argv[2], "wb");
    if (!file) {
        std::perror(argv[2]);
        return 1;
    }
    const bool written =
        std::fwrite(tiles.data(), sizeof(Tile), tiles.size(), file) == tiles.size();
    if (std::fclose(file) != 0 || !written) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
