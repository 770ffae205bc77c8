#pragma once
// SHA-256 of a byte stream, fed piece by piece: the system's CNG on Windows
// (Sha256_win32.cpp), libgcrypt elsewhere (Sha256_gcrypt.cpp).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace engine {

using Digest = std::array<uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t length);
    // The digest of everything fed so far; the object starts afresh afterwards.
    Digest finish();

private:
    // The backend's hash object.
    struct State;
    std::unique_ptr<State> state_;
};

// Lower-case hexadecimal, 64 characters.
std::string DigestHex(const Digest& digest);

} // namespace engine
