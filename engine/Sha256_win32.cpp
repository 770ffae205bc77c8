// SHA-256 through the system's CNG (bcrypt.dll, Windows 7 and later), so that
// PATCHW32.dll carries no digest code of its own.
#include "engine/Sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace engine {
namespace {

// Every hash object of the process comes from one provider, opened on first use.
BCRYPT_ALG_HANDLE Provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (!BCRYPT_SUCCESS(
                BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            std::abort();
        return handle;
    }();
    return provider;
}

// CNG fails here only without memory, which the engine does not survive either.
BCRYPT_HASH_HANDLE CreateHash() {
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(Provider(), &hash, nullptr, 0, nullptr, 0, 0)))
        std::abort();
    return hash;
}

} // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->hash = CreateHash();
}

Sha256::~Sha256() {
    BCryptDestroyHash(state_->hash);
}

void Sha256::update(const void* data, std::size_t length) {
    // CNG takes a mutable pointer and a ULONG length; it does not write to the data.
    auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    while (length > 0) {
        const ULONG piece =
            static_cast<ULONG>(std::min<std::size_t>(length, std::numeric_limits<ULONG>::max()));
        if (!BCRYPT_SUCCESS(BCryptHashData(state_->hash, bytes, piece, 0)))
            std::abort();
        bytes += piece;
        length -= piece;
    }
}

Digest Sha256::finish() {
    Digest digest{};
    if (!BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest.data(), digest.size(), 0)))
        std::abort();
    // A finished hash object cannot take more data before Windows 8: make a new one.
    BCryptDestroyHash(state_->hash);
    state_->hash = CreateHash();
    return digest;
}

} // namespace engine
