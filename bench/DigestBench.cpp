// The file digest's speed on one file with 0 (the caller's thread alone), 1,
// 2, ... up to the default number of pool threads, against one plain SHA-256
// pass: the file is read once first, so that the figures are the hashing's.
//
//   digest_bench FILE [RUNS]      (default 3 runs, the fastest printed)
#include "engine/FileDigest.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double Seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool PlainSha256(engine::File& file, uint64_t size) {
    std::vector<uint8_t> buffer(engine::kDigestSegmentSize);
    engine::Sha256 sha;
    for (uint64_t done = 0; done < size;) {
        std::size_t got = 0;
        if (file.readAt(done, buffer.data(), buffer.size(), got) != engine::FsError::none ||
            got == 0)
            return false;
        sha.update(buffer.data(), got);
        done += got;
    }
    sha.finish();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: digest_bench FILE [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::unique_ptr<engine::File> file;
    uint64_t size = 0;
    if (engine::SystemFileSystem().openRead(argv[1], file) != engine::FsError::none ||
        file->size(size) != engine::FsError::none) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const double mib = static_cast<double>(size) / (1 << 20);
    auto report = [&](const char* what, double best) {
        std::printf("%-22s %8.3f s %9.1f MiB/s\n", what, best, mib / best);
    };
    double best = 1e9;
    for (int run = 0; run <= runs; ++run) { // the first run only reads the file in
        const auto start = std::chrono::steady_clock::now();
        if (!PlainSha256(*file, size))
            return 1;
        if (run > 0)
            best = std::min(best, Seconds(start));
    }
    report("plain SHA-256", best);
    for (std::size_t threads = 0; threads <= engine::DefaultDigestThreads(); ++threads) {
        engine::DigestPool pool(threads);
        best = 1e9;
        for (int run = 0; run < runs; ++run) {
            const auto start = std::chrono::steady_clock::now();
            engine::Digest digest{};
            if (engine::DigestFile(*file, size, pool, digest) != engine::FsError::none)
                return 1;
            best = std::min(best, Seconds(start));
        }
        char label[32];
        std::snprintf(label, sizeof label, "digest, %zu threads", threads);
        report(label, best);
    }
    return 0;
}
