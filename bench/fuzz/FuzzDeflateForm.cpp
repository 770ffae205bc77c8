// The deflate form both ways: a product's gzip file read into its form, and
// a form from a patch stream turned into a file.
//   input: selector (1 byte: even, a file; odd, a form), then the bytes
#include "engine/delta/DeflateForm.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const uint8_t* bytes = data + 1;
    const std::size_t length = size - 1;
    std::vector<uint8_t> form, file;
    if ((data[0] & 1) == 0) {
        // A form is only ever given for a file it gives back.
        if (delta::ToDeflateForm(bytes, length, form) &&
            (!delta::FromDeflateForm(form.data(), form.size(), length, file) ||
             file != std::vector<uint8_t>(bytes, bytes + length)))
            __builtin_trap();
    } else {
        constexpr std::size_t kLimit = 1 << 16;
        if (delta::FromDeflateForm(bytes, length, kLimit, file) && file.size() > kLimit)
            __builtin_trap();
    }
    return 0;
}
