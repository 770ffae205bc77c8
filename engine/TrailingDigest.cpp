#include "engine/TrailingDigest.h"

#include <algorithm>

namespace engine {
namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;

} // namespace

void TrailingDigest::keepPace(uint64_t done) {
    if (paceTotal_ == 0 || done >= paceTotal_) {
        readTo(size_);
        return;
    }
    // In floating point: size × done may not fit 64 bits.
    readTo(static_cast<uint64_t>(static_cast<double>(size_) * static_cast<double>(done) /
                                 static_cast<double>(paceTotal_)));
}

FsError TrailingDigest::finish(Digest& digest) {
    readTo(size_);
    if (error_ == FsError::none)
        digest = sha_.finish();
    return error_;
}

void TrailingDigest::readTo(uint64_t end) {
    end = std::min(end, size_);
    if (buffer_.empty())
        buffer_.resize(kPiece);
    while (error_ == FsError::none && read_ < end) {
        // Whole pieces only, but for the file's last one.
        if (end < size_ && end - read_ < kPiece)
            return;
        const auto want = static_cast<std::size_t>(std::min<uint64_t>(kPiece, size_ - read_));
        std::size_t got = 0;
        error_ = file_.readAt(read_, buffer_.data(), want, got);
        if (error_ == FsError::none && got != want)
            error_ = FsError::io; // the file shrank under us
        if (error_ == FsError::none) {
            sha_.update(buffer_.data(), got);
            read_ += got;
        }
    }
}

} // namespace engine
