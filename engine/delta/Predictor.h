#pragma once
// Predicts the new value of a changed 32-bit field of machine code from how
// earlier changed fields moved, identically in the encoder and the decoder.
//
// When code is rebuilt, most changed bytes are the low bytes of addresses
// and displacements, and every reference to the same moved target changes
// alike. A run of differences that starts at old position `o` is read as a
// 32-bit little-endian field there, either a displacement relative to o + 4
// or an absolute address; what earlier fields pointing into the same 4 KiB
// of the old version turned into predicts this one. The encoder stores the
// difference from the prediction, which is zero when it is right.
//
// The prediction is only a guess: both sides compute it from the same
// decoded data, so a wrong one costs bytes but never correctness.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace delta {

class Predictor {
public:
    using Field = std::array<uint8_t, 4>;

    explicit Predictor(uint64_t oldSize)
        : oldSize_(oldSize), fieldsEnd_(oldSize >= 4 ? oldSize - 3 : 0), moves_(kSlots),
          shifts_(kSlots) {}

    // Whether a field at old position `o` can be predicted and learnt from.
    bool covers(uint64_t o) const { return o < fieldsEnd_; }

    // The predicted new value of the field that holds `old` at old position
    // `o`, now at new position `n`; `old` itself when nothing is known.
    Field predict(uint64_t n, uint64_t o, const Field& old) const;
    // The same on the fields' little-endian values: the decoder keeps them in
    // registers, as a field put together byte by byte and read back whole
    // stalls the processor.
    // Both tables are looked up at once and the answer picked without a
    // branch: which one knows the field is as good as random, and a
    // mispredicted branch here cost the decoder a tenth of its time.
    uint32_t predict(uint64_t n, uint64_t o, uint32_t old) const {
        uint64_t target = 0;
        const bool inOld = relativeTarget(o, old, target);
        const Slot& move = moves_[SlotOf(target >> kPageBits)];
        const Slot& shift = shifts_[SlotOf(uint64_t{old >> kPageBits} | uint64_t{1} << 63)];
        const auto moved = static_cast<uint32_t>(target - move.value - (n + 4));
        const uint32_t shifted = shift.tag == Tag(old >> kPageBits) ? old + shift.value : old;
        return inOld && move.tag == Tag(target >> kPageBits) ? moved : shifted;
    }

    // Records what the field became.
    void learn(uint64_t n, uint64_t o, const Field& old, const Field& now);
    void learn(uint64_t n, uint64_t o, uint32_t old, uint32_t now) {
        uint64_t target = 0;
        if (relativeTarget(o, old, target)) {
            const uint64_t newTarget = n + 4 + SignExtended(now);
            moves_[SlotOf(target >> kPageBits)] =
                Slot{Tag(target >> kPageBits), static_cast<uint32_t>(target - newTarget)};
        }
        shifts_[SlotOf(uint64_t{old >> kPageBits} | uint64_t{1} << 63)] =
            Slot{Tag(old >> kPageBits), now - old};
    }

    static uint32_t Value(const Field& field) {
        return uint32_t{field[0]} | uint32_t{field[1]} << 8 | uint32_t{field[2]} << 16 |
               uint32_t{field[3]} << 24;
    }
    static Field Bytes(uint32_t value) {
        return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    }

private:
    static constexpr unsigned kPageBits = 12;
    static constexpr unsigned kSlotBits = 12;
    static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;

    // A page's key plus one, 0 for a slot never written: keys are below
    // 2^52. A prediction uses only the low 32 bits of what is learnt, so
    // that is all a slot keeps, and the tables stay small in the caches.
    struct Slot {
        uint64_t tag = 0;
        uint32_t value = 0;
    };

    static uint64_t Tag(uint64_t key) { return key + 1; }
    static uint64_t SignExtended(uint32_t value) {
        // Unsigned arithmetic wraps the same way on every platform.
        return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
    }
    static std::size_t SlotOf(uint64_t key) {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
    }
    // The old target of a relative field, if it lies in the old version.
    bool relativeTarget(uint64_t o, uint32_t old, uint64_t& target) const {
        target = o + 4 + SignExtended(old);
        return target <= oldSize_;
    }

    uint64_t oldSize_;
    // One past the last old position where a whole field fits.
    uint64_t fieldsEnd_;
    // Relative fields: old target page -> old target minus new target.
    std::vector<Slot> moves_;
    // Absolute fields: old value page -> new value minus old value.
    std::vector<Slot> shifts_;
};

} // namespace delta
