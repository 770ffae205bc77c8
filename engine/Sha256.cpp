#include "engine/Sha256.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gcrypt.h>

namespace engine {
namespace {

// libgcrypt must be initialised once before its first use.
void InitialiseOnce() {
    static const bool initialised = [] {
        if (!gcry_check_version(GCRYPT_VERSION)) {
            std::fputs("libgcrypt is older than the version the engine was built with\n", stderr);
            std::abort();
        }
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    (void)initialised;
}

} // namespace

Sha256::Sha256() : handle_(nullptr) {
    InitialiseOnce();
    // SHA-256 is always built into libgcrypt; failing here means no memory at all.
    if (gcry_md_open(&handle_, GCRY_MD_SHA256, 0) != 0)
        std::abort();
}

Sha256::~Sha256() {
    gcry_md_close(handle_);
}

void Sha256::update(const void* data, std::size_t length) {
    gcry_md_write(handle_, data, length);
}

Digest Sha256::finish() {
    Digest digest{};
    std::memcpy(digest.data(), gcry_md_read(handle_, GCRY_MD_SHA256), digest.size());
    gcry_md_reset(handle_);
    return digest;
}

std::string DigestHex(const Digest& digest) {
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

} // namespace engine
