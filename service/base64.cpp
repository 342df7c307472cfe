/*
 * Encodes bytes as standard base64 and decodes it back through one decoder shared by the unbounded
 * and bounded entry points. A table built at compile time maps every byte to its alphabet value,
 * to padding, to a skipped blank or line break, or to invalid. DecodeGroups packs four significant
 * characters into a 24-bit group and writes up to three bytes, fewer once padding has been seen.
 * IsBase64Text only checks the shape of a text and never decodes it.
 */
#include "base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Classes of the decoding table besides the 64 alphabet values.
constexpr int8_t kPad = 64;
constexpr int8_t kSkip = 65;
constexpr int8_t kInvalid = -1;

struct DecodeTable {
    int8_t value[256];
    // The constructor is constexpr, so kDecode is built at compile time; value() zeroes the array
    // first because a constexpr constructor must initialise every member.
    constexpr DecodeTable() : value() {
        for (int i = 0; i < 256; ++i) value[i] = kInvalid;
        // Casting to unsigned char keeps the index within 0..255 where char is signed.
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
        value[static_cast<unsigned char>('=')] = kPad;
        value[static_cast<unsigned char>('\r')] = kSkip;
        value[static_cast<unsigned char>('\n')] = kSkip;
        value[static_cast<unsigned char>(' ')] = kSkip;
    }
};

constexpr DecodeTable kDecode;

}  // namespace

int Base64Encode(const uint8_t* data, uint32_t count, char* out) {
    size_t o = 0;
    uint32_t i = 0;
    // count - i is unsigned, so the loop runs while at least three bytes remain; for count 5 it
    // takes bytes 0..2 and leaves two for the padded branch.
    for (; count - i >= 3; i += 3) {
        const uint8_t b0 = data[i], b1 = data[i + 1], b2 = data[i + 2];
        out[o++] = kAlphabet[b0 >> 2];
        out[o++] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out[o++] = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
        out[o++] = kAlphabet[b2 & 63];
    }
    // One leftover byte 0x4D: 0x4D >> 2 = 19 gives 'T', (0x4D & 3) << 4 = 16 gives 'Q', then "==",
    // so the text is "TQ==".
    if (count - i == 1) {
        const uint8_t b0 = data[i];
        out[o++] = kAlphabet[b0 >> 2];
        out[o++] = kAlphabet[(b0 & 3) << 4];
        out[o++] = '=';
        out[o++] = '=';
    } else if (count - i == 2) {
        const uint8_t b0 = data[i], b1 = data[i + 1];
        out[o++] = kAlphabet[b0 >> 2];
        out[o++] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out[o++] = kAlphabet[(b1 & 15) << 2];
        out[o++] = '=';
    }
    out[o] = '\0';
    return static_cast<int>(o);
}

namespace {

// The decoder of both forms: every complete group writes its first byte, and
// its second and third while the "=" seen so far leave room for them.
// Returns the bytes written, kBase64Invalid, or kBase64TooLong when more
// than `capacity` bytes would come out (nothing past it is written).
int DecodeGroups(const char* text, uint8_t* out, size_t capacity) {
    size_t written = 0;
    int bytesPerGroup = 3;  // lowered by every "=", never restored
    uint32_t group = 0;
    int inGroup = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        const int8_t v = kDecode.value[static_cast<unsigned char>(*p)];
        if (v == kSkip) continue;
        if (v == kInvalid) return kBase64Invalid;
        if (v == kPad) --bytesPerGroup;
        // A pad adds six zero bits, so the group still reaches 24 bits after four characters.
        group = (group << 6) | static_cast<uint32_t>(v == kPad ? 0 : v);
        if (++inGroup < 4) continue;
        const uint8_t bytes[3] = {static_cast<uint8_t>(group >> 16), static_cast<uint8_t>(group >> 8),
                                  static_cast<uint8_t>(group)};
        // For "TQ==" two pads bring bytesPerGroup to 1, so only group >> 16 = 77 is written; three
        // or more pads still write one byte.
        const int n = bytesPerGroup >= 3 ? 3 : bytesPerGroup >= 2 ? 2 : 1;
        for (int i = 0; i < n; ++i) {
            // The check comes before each byte, so a counting pass with out null returns
            // kBase64TooLong exactly where a real write would overflow.
            if (written >= capacity) return kBase64TooLong;
            if (out != nullptr) out[written] = bytes[i];
            ++written;
        }
        group = 0;
        inGroup = 0;
    }
    // A trailing group of one to three characters is dropped without error.
    return static_cast<int>(written);
}

}  // namespace

int Base64Decode(const char* text, uint8_t* out) {
    // INT32_MAX as capacity keeps the count within int for the cast; kBase64TooLong becomes
    // kBase64Invalid so callers see only -1 or a count.
    const int n = DecodeGroups(text, out, static_cast<size_t>(INT32_MAX));
    return n == kBase64TooLong ? kBase64Invalid : n;
}

int Base64DecodeBounded(const char* text, uint8_t* out, size_t capacity) {
    return DecodeGroups(text, out, capacity);
}

int IsBase64Text(const char* text, size_t length) {
    // Unlike the decoder, blanks and line breaks fail here, and "=" passes at any position.
    if (length % 4 != 0) return 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '/' || c == '=';
        if (!ok) return 0;
    }
    return 1;
}
