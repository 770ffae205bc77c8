#include "engine/delta/Predictor.h"

namespace delta {

bool Predictor::relativeTarget(uint64_t o, const Field& old, uint64_t& target) const {
    // Sign-extend the displacement; unsigned arithmetic wraps the same way
    // on every platform.
    const uint64_t displacement =
        static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(Value(old))));
    target = o + 4 + displacement;
    return target <= oldSize_;
}

Predictor::Field Predictor::predict(uint64_t n, uint64_t o, const Field& old) const {
    uint64_t target = 0;
    if (relativeTarget(o, old, target)) {
        const Slot& slot = moves_[SlotOf(target >> kPageBits)];
        if (slot.used && slot.key == target >> kPageBits) {
            const uint64_t newTarget = target - slot.value;
            return Bytes(static_cast<uint32_t>(newTarget - (n + 4)));
        }
    }
    const uint32_t value = Value(old);
    const Slot& slot = shifts_[SlotOf(uint64_t{value >> kPageBits} | uint64_t{1} << 63)];
    if (slot.used && slot.key == value >> kPageBits) {
        return Bytes(static_cast<uint32_t>(value + slot.value));
    }
    return old;
}

void Predictor::learn(uint64_t n, uint64_t o, const Field& old, const Field& now) {
    uint64_t target = 0;
    if (relativeTarget(o, old, target)) {
        const uint64_t displacement =
            static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(Value(now))));
        const uint64_t newTarget = n + 4 + displacement;
        moves_[SlotOf(target >> kPageBits)] = Slot{target >> kPageBits, target - newTarget, true};
    }
    const uint32_t value = Value(old);
    shifts_[SlotOf(uint64_t{value >> kPageBits} | uint64_t{1} << 63)] =
        Slot{value >> kPageBits, static_cast<uint32_t>(Value(now) - value), true};
}

} // namespace delta
