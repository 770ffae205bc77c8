// Encodes or decodes one file pair with the delta codec and prints the time
// and peak memory of the process, for bench/vs-peers.sh.
//
//   delta_bench encode OLD NEW DELTA
//   delta_bench decode OLD DELTA OUT
#include "engine/delta/Delta.h"
#include "engine/delta/Format.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Random access to an open file for the codec. The size is taken once, at construction, and the
// descriptor is only borrowed, so it must stay open while the object is in use.
class FileSource : public delta::Source {
public:
    explicit FileSource(int fd) : fd_(fd) {
        struct stat st {};
        fstat(fd, &st);
        size_ = static_cast<uint64_t>(st.st_size);
    }
    uint64_t size() const override { return size_; }
    bool readAt(uint64_t offset, void* buffer, std::size_t length) override {
        auto* out = static_cast<char*>(buffer);
        // pread may return fewer bytes than asked, so the loop goes on until the range is filled.
        // It returns 0 at the end of the file, so a range reaching past the end fails instead of
        // giving a short result.
        while (length > 0) {
            const ssize_t got = pread(fd_, out, length, static_cast<off_t>(offset));
            if (got <= 0) {
                return false;
            }
            out += got;
            offset += static_cast<uint64_t>(got);
            length -= static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int fd_;
    uint64_t size_ = 0;
};

// Hands out the stream in order from the descriptor's current position, passing on read's short
// counts, its 0 at the end and its -1 on error.
class FileReader : public delta::Reader {
public:
    explicit FileReader(int fd) : fd_(fd) {}
    std::ptrdiff_t read(void* buffer, std::size_t length) override {
        return ::read(fd_, buffer, length);
    }

private:
    int fd_;
};

class FileSink : public delta::Sink {
public:
    explicit FileSink(int fd) : fd_(fd) {}
    bool write(const void* data, std::size_t length) override {
        const auto* in = static_cast<const char*>(data);
        // write may take only part of the data; the rest is offered again, so true means that
        // every byte was accepted.
        while (length > 0) {
            const ssize_t done = ::write(fd_, in, length);
            if (done <= 0) {
                return false;
            }
            in += done;
            length -= static_cast<std::size_t>(done);
        }
        return true;
    }

private:
    int fd_;
};

int OpenOrDie(const char* path, int flags) {
    const int fd = open(path, flags, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "delta_bench: cannot open %s: %s\n", path, std::strerror(errno));
        std::exit(1);
    }
    return fd;
}

// The high-water mark of resident memory since the process began, which Linux gives in KiB. It
// does not fall again, so each measurement needs a process of its own.
long PeakKiB() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The new size from the stream's header: the magic and version, then the
// old and the new size as varints.
bool ReadNewSize(int fd, uint64_t& newSize) {
    namespace format = delta::format;
    unsigned char header[sizeof format::kMagic + 1 + 2 * format::kMaxVarint] = {};
    // pread leaves the file position at 0, so the FileReader made on this descriptor afterwards
    // still starts at the magic.
    const ssize_t got = pread(fd, header, sizeof header, 0);
    std::size_t at = sizeof format::kMagic + 1;
    // Both passes write newSize, so the second field is what remains. Each byte adds seven bits,
    // lowest first: AC 02 gives 0x2C + (2 << 7) = 300. A header cut short, a failed pread or a
    // varint of more than ten bytes returns false.
    for (int field = 0; field < 2; ++field) {
        newSize = 0;
        for (unsigned shift = 0;; shift += 7) {
            if (at >= static_cast<std::size_t>(std::max<ssize_t>(got, 0)) || shift >= 64)
                return false;
            newSize |= uint64_t{header[at] & 0x7Fu} << shift;
            if (header[at++] < 0x80)
                break;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 || (std::strcmp(argv[1], "encode") != 0 && std::strcmp(argv[1], "decode") != 0)) {
        std::fprintf(stderr, "usage: delta_bench encode OLD NEW DELTA | decode OLD DELTA OUT\n");
        return 2;
    }
    const bool encode = std::strcmp(argv[1], "encode") == 0;
    const int oldFd = OpenOrDie(argv[2], O_RDONLY);
    const int inFd = OpenOrDie(argv[3], O_RDONLY);
    const int outFd = OpenOrDie(argv[4], O_WRONLY | O_CREAT | O_TRUNC);
    FileSource oldSource(oldFd);
    FileSink sink(outFd);
    // The clock starts once the files are open; for decode it also covers reading the header.
    const auto start = std::chrono::steady_clock::now();
    delta::Status status;
    if (encode) {
        FileSource newSource(inFd);
        status = delta::Encode(oldSource, newSource, sink);
    } else {
        uint64_t newSize = 0;
        if (!ReadNewSize(inFd, newSize)) {
            std::fprintf(stderr, "delta_bench: %s has no stream header\n", argv[3]);
            return 1;
        }
        FileReader reader(inFd);
        status = delta::Decode(oldSource, reader, newSize, sink);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != delta::Status::ok) {
        std::fprintf(stderr, "delta_bench: %s\n", delta::StatusName(status));
        return 1;
    }
    // The size of the output: the delta for encode, the rebuilt file for decode.
    struct stat st {};
    fstat(outFd, &st);
    std::printf("%s bytes=%lld seconds=%.3f peak_kib=%ld\n", argv[1],
                static_cast<long long>(st.st_size), seconds, PeakKiB());
    return 0;
}
