// SHA-256 through libgcrypt: the native build.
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

struct Sha256::State {
    gcry_md_hd_t handle = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    InitialiseOnce();
    // SHA-256 is always built into libgcrypt; failing here means no memory at all.
    if (gcry_md_open(&state_->handle, GCRY_MD_SHA256, 0) != 0)
        std::abort();
}

Sha256::~Sha256() {
    gcry_md_close(state_->handle);
}

void Sha256::update(const void* data, std::size_t length) {
    gcry_md_write(state_->handle, data, length);
}

Digest Sha256::finish() {
    Digest digest{};
    std::memcpy(digest.data(), gcry_md_read(state_->handle, GCRY_MD_SHA256), digest.size());
    gcry_md_reset(state_->handle);
    return digest;
}
} // namespace engine
