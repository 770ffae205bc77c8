/*
 * Wraps the integer overloads of predict and learn for callers that hold fields as four bytes.
 */
#include "engine/delta/Predictor.h"

namespace delta {

Predictor::Field Predictor::predict(uint64_t n, uint64_t o, const Field& old) const {
    return Bytes(predict(n, o, Value(old)));
}

void Predictor::learn(uint64_t n, uint64_t o, const Field& old, const Field& now) {
    learn(n, o, Value(old), Value(now));
}

} // namespace delta
