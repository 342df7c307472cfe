// Feeds arbitrary bytes to the parsing of what a USB sensor sends: the frame
// search of a framed transfer and the parameter block. The transfer lies in a
// block of exactly the received size, so ASan stops any read of bytes that
// never arrived. The first 8 bytes place a header and a trailer and choose the
// received size; the rest fills the transfer from its start.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "usb_transfer.h"

namespace {

uint32_t Little(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t{p[i]} << (8 * i);
    return v;
}

void PutWord(std::vector<uint8_t>& b, size_t at, uint32_t word) {
    if (at + 4 > b.size()) return;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(word >> (8 * i));
}

void CheckFrameSearch(const std::vector<uint8_t>& transfer) {
    const int32_t start = FindFramedFrame(transfer.data(), transfer.size());
    if (start < 0) return;
    // A frame always lies wholly inside the received bytes, and anything but a
    // bare frame-sized transfer ends in the trailer right behind it.
    if (static_cast<size_t>(start) + kFrameBytes > transfer.size()) std::abort();
    if (transfer.size() != static_cast<size_t>(kFrameBytes) &&
        Little(transfer.data() + start + kFrameBytes, 4) != kFrameTrailerWord)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes as they are: a short transfer and a parameter block.
    CheckFrameSearch(std::vector<uint8_t>(data, data + size));
    if (size >= static_cast<size_t>(kParameterBlockBytes)) {
        const bool valid = ParameterBlockValid(data);
        const ParsedGeometry g = ParseParameterBlock(data);
        if (g.geometry.outputWidth > 0xFFF || g.geometry.outputHeight > 0xFFF) std::abort();
        (void)valid;
    }
    if (size < 8) return 0;

    // A transfer of up to the full size with a header and a trailer placed.
    const size_t received = Little(data, 3) % (kFramedTransferBytes + 1);
    const size_t header = Little(data + 3, 2) % 1100;
    const size_t trailerShift = data[5];
    const uint8_t flags = data[6];
    std::vector<uint8_t> transfer(received, data[7]);
    const size_t body = size - 8 < received ? size - 8 : received;
    if (body) std::memcpy(transfer.data(), data + 8, body);
    if (flags & 1) PutWord(transfer, header, kFrameHeaderWord);
    if (flags & 2) {
        const size_t trailer = (flags & 1 ? header + 4 : 0) + kFrameBytes + trailerShift - 128;
        PutWord(transfer, trailer, kFrameTrailerWord);
    }
    CheckFrameSearch(transfer);
    (void)MakeDeviceKey(Little(data, 4), data[4]);
    return 0;
}
