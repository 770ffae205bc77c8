#pragma once
// A gzip file in its deflate form: the blocks and symbols of its deflate
// stream written out a byte or a few each, and the bytes around the stream
// as they are. Two releases of a compressed text (a changelog with a new
// entry on top) share almost nothing byte for byte, as every block's codes
// and every bit position change, but their symbols are mostly the same: a
// delta between the two forms is a small fraction of one between the files.
//
// The form holds everything that sets the file's bits (each block's header
// as it was coded, padding bits included), so FromDeflateForm gives back the
// very file ToDeflateForm read; a file whose stream it could not give back
// so (a length of 258 coded as 284 with all extra bits set) has no form.
//
// Layout: v header length H, the H bytes before the deflate stream; then
// each block: 1 byte BFINAL << 2 | BTYPE,
//   stored (0): 1 byte the value of the bits skipped to the byte boundary,
//     2 bytes LEN (little-endian), the LEN bytes;
//   dynamic (2): HLIT - 257, HDIST - 1, HCLEN - 4 (1 byte each), HCLEN bytes
//     of code-length code lengths in the stream's order, then each code
//     length symbol as a byte, 16, 17 and 18 followed by a byte with the
//     value of their extra bits;
//   fixed (1) and dynamic, then the symbols: a byte other than FF a
//     literal; FF 00 the literal FF; FF 01 the end of the block; FF 02 L D
//     D a match of length L + 3 at distance 1 + the two bytes D
//     (little-endian);
// after the final block: 1 byte, the value of the last byte's bits past the
// stream; v length T, the T bytes after the stream (the gzip trailer).
// "v" is a little-endian base-128 varint.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace delta {

// The largest gzip file given a form. Making a form reads the file a bit at
// a time, about 50 ms a MiB made for size, twice over with its check, and a
// run must hear from the engine every 100 ms: a quarter of that.
constexpr std::size_t kMaxDeflateFormFile = std::size_t{256} << 10;
// The largest form made or read: a stream of long matches takes a few bits
// a symbol in the file and five bytes in the form.
constexpr std::size_t kMaxDeflateForm = std::size_t{8} << 20;

// The form of the `size` bytes at `file`; false when they are not one gzip
// member whose stream FromDeflateForm gives back bit for bit, or when file or
// form would pass the limits above.
bool ToDeflateForm(const uint8_t* file, std::size_t size, std::vector<uint8_t>& form);

// The same without the check, in half the time, for a file whose form was
// checked when a patch was made from it: the engine's old version, whose
// bytes a digest vouches for. Should the file be another one after all, the
// form may not give it back, and the new version made from it fails its own
// digest.
bool ToDeflateFormUnchecked(const uint8_t* file, std::size_t size, std::vector<uint8_t>& form);

// The file a form stands for; false when the form is malformed (it may come
// from a damaged or forged patch) or the file would pass `limit` bytes.
bool FromDeflateForm(const uint8_t* form, std::size_t size, std::size_t limit,
                     std::vector<uint8_t>& file);

} // namespace delta
