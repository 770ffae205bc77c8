#pragma once
// Fast comparisons of byte ranges, eight bytes at a time.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace delta {

inline uint64_t Load64(const uint8_t* p) {
    uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// How many leading bytes of `a` and `b` (both at least `length` long) are equal.
inline std::size_t EqualPrefix(const uint8_t* a, const uint8_t* b, std::size_t length) {
    std::size_t n = 0;
    while (n + 8 <= length) {
        const uint64_t x = Load64(a + n) ^ Load64(b + n);
        if (x != 0) {
            if constexpr (std::endian::native == std::endian::little) {
                return n + static_cast<std::size_t>(std::countr_zero(x)) / 8;
            } else {
                return n + static_cast<std::size_t>(std::countl_zero(x)) / 8;
            }
        }
        n += 8;
    }
    while (n < length && a[n] == b[n]) {
        ++n;
    }
    return n;
}

// How many trailing bytes of the `length` bytes before `a` and `b` are equal.
inline std::size_t EqualSuffix(const uint8_t* a, const uint8_t* b, std::size_t length) {
    std::size_t n = 0;
    while (n < length &&
           a[-1 - static_cast<std::ptrdiff_t>(n)] == b[-1 - static_cast<std::ptrdiff_t>(n)]) {
        ++n;
    }
    return n;
}

// How many of the `length` byte positions hold equal bytes in `a` and `b`.
inline std::size_t CountEqual(const uint8_t* a, const uint8_t* b, std::size_t length) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < length; ++i) {
        count += a[i] == b[i];
    }
    return count;
}

} // namespace delta
