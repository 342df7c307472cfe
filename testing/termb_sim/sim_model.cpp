/*
 * Holds the settings plumbing and the synthetic data of a card reader simulator. Key=value text is
 * parsed, with a UTF-8 BOM and CRLF line endings handled, and files are read and written. A lookup
 * falls back to a built-in default table, and values are turned into integers and port lists. The
 * file also builds payloads (a 24-bit BMP photo, a patterned fingerprint buffer, Base64 text) and
 * copies text into caller buffers, reporting truncation. IC card sectors end in a trailer holding
 * key A, four access bytes and key B. IcRead, IcWrite and IcChangeKey each pass through Authorise
 * against that trailer first.
 */
#include "sim_model.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "hex_digit.h"

namespace termb_sim {

namespace {

// Strips space, tab, CR and LF from both ends; all-blank input yields an empty string.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// strlen must equal chars exactly, so longer or shorter text fails; writes chars/2 bytes, e.g.
// "0aFF" with chars 4 gives 0x0A, 0xFF.
bool ParseHex(const char* text, size_t chars, uint8_t* out) {
    if (!text || std::strlen(text) != chars) return false;
    for (size_t i = 0; i < chars; i += 2) {
        int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

// These bytes sit between the two keys of every trailer, which puts key B at offset kIcKeyBytes
// plus their size.
constexpr uint8_t kAccessBytes[4] = {0xFF, 0x07, 0x80, 0x69};

uint8_t* Trailer(IcCard& card, int sector) { return card.blocks[sector][kIcBlocksPerSector - 1]; }

// Checks the arguments shared by every block access and the key itself.
int Authorise(const IcCard& card, int keyMode, int sector, const char* key) {
    // The sector is checked before the key, and unparsable key text counts as a failed
    // authorisation, not a bad argument.
    if (sector < 0 || sector >= kIcSectors) return kIcBadArgument;
    uint8_t given[kIcKeyBytes];
    if (!ParseIcKey(key, given)) return kIcAuthFailed;
    const uint8_t* trailer = card.blocks[sector][kIcBlocksPerSector - 1];
    const uint8_t* stored;
    // Mode 0 compares against key A at the start of the trailer; mode 1 compares against key B
    // after the access bytes.
    if (keyMode == 0) {
        stored = trailer;
    } else if (keyMode == 1) {
        stored = trailer + kIcKeyBytes + sizeof kAccessBytes;
    } else {
        return kIcAuthFailed;
    }
    return std::memcmp(given, stored, kIcKeyBytes) == 0 ? kIcOk : kIcAuthFailed;
}

}  // namespace

Settings ParseSettings(const std::string& text) {
    Settings s;
    size_t pos = 0;
    // Skipping the BOM keeps it from becoming part of the first key.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // Drops the CR of CRLF files so it does not end up in values.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') continue;
        // Lines without '=' are ignored; a repeated key keeps the value of its last line.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Values are kept as written (a name may hold blanks); keys are trimmed.
        s[Trim(line.substr(0, eq))] = line.substr(eq + 1);
    }
    return s;
}

bool WriteSettingsFile(const std::string& path, const Settings& s) {
    std::string text;
    // Keys come out in map order, i.e. sorted, one line each.
    for (const auto& kv : s) text += kv.first + "=" + kv.second + "\n";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Reports false when the file could not be opened or written, since the stream is then in a
    // failed state.
    return bool(out.flush());
}

Settings ReadSettingsFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file gives empty text and so empty settings.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseSettings(text);
}

const Settings& DefaultSettings() {
    static const Settings defaults = {
        {"reader", "1"},
        {"init_result", "1001"},
        {"sam_status", "1"},
        {"sam_id", "05.01-20230815-0000123456-2079891234"},
        {"reader_id", "KV-SIM-0000000001"},
        {"card", "1"},
        {"read_result", "1"},
        {"read_delay_ms", "0"},
        {"photo_result", "1"},
        {"export_result", "1"},
        {"voice_result", "1"},
        {"write_state", "1"},
        {"fp_bytes", "1024"},
        {"fp_line_length", "0"},
        {"fp_text", ""},
        {"fill_without_nul", "0"},
        {"fixed_text_limit", "256"},
        {"name", "王小明"},
        {"sex", "男"},
        {"sex_code", "1"},
        {"nation", "汉"},
        {"birth", "19900307"},
        {"address", "北京市海淀区中关村南大街5号"},
        {"id_num", "110108199003072353"},
        {"issue", "北京市公安局海淀分局"},
        {"effected_date", "20200315"},
        {"expired_date", "20400315"},
        {"en_name", ""},
        {"cn_name", ""},
        {"pass_num", ""},
        {"visa_times", "0"},
        {"ic_ports", "any"},
        {"ic_card", "1"},
        {"ic_snr", "305419896"},
        {"ic_idsnr", "0123456789ABCDEF"},
        {"ic_key", "FFFFFFFFFFFF"},
        {"ic_dev_num", "00000001"},
        {"ic_dev_version", "KVSIM-IC 1.0"},
        {"ic_delay_ms", "0"},
        {"ic_result", ""},
    };
    return defaults;
}

// Looks in the given settings, then the defaults, then returns empty. A key present but empty
// stays empty, so the default is not used.
std::string Setting(const Settings& s, const std::string& key) {
    auto it = s.find(key);
    if (it != s.end()) return it->second;
    const Settings& d = DefaultSettings();
    it = d.find(key);
    return it != d.end() ? it->second : std::string();
}

// Base 0 lets strtoll take decimal, 0x hex and leading-0 octal ("010" gives 8); trailing text such
// as "12ms" or an empty value gives fallback.
long long SettingInt(const Settings& s, const std::string& key, long long fallback) {
    std::string text = Trim(Setting(s, key));
    if (text.empty()) return fallback;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 0);
    return *end == '\0' ? v : fallback;
}

// "any" matches every port; otherwise items are comma-separated decimals, e.g. "1, 3" matches port
// 3. Empty or non-numeric items are skipped, and an empty list matches nothing.
bool PortListed(const std::string& list, int port) {
    if (Trim(list) == "any") return true;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        std::string item = Trim(list.substr(pos, end - pos));
        char* stop = nullptr;
        long v = std::strtol(item.c_str(), &stop, 10);
        if (!item.empty() && *stop == '\0' && v == port) return true;
        pos = end + 1;
    }
    return false;
}

// Standard alphabet with '=' padding; one byte 0x4D encodes as "TQ==".
std::string Base64Encode(const uint8_t* data, size_t size) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        uint32_t v = uint32_t(data[i]) << 16;
        if (i + 1 < size) v |= uint32_t(data[i + 1]) << 8;
        if (i + 2 < size) v |= data[i + 2];
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += i + 1 < size ? kAlphabet[v >> 6 & 63] : '=';
        out += i + 2 < size ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// Always NUL-terminates and keeps at most size-1 bytes; returns true only if all text fit. With
// size 4, "abcd" becomes "abc" and the result is false.
bool CopyText(char* buf, int size, const std::string& text) {
    if (!buf || size < 1) return false;
    size_t n = text.size() < size_t(size) ? text.size() : size_t(size) - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return n == text.size();
}

// May fill the whole buffer without a terminator; with size 4, "abcd" fills four bytes, leaves no
// NUL and returns false.
bool FillText(char* buf, int size, const std::string& text) {
    if (!buf || size < 1) return false;
    size_t n = text.size() < size_t(size) ? text.size() : size_t(size);
    std::memcpy(buf, text.data(), n);
    if (n < size_t(size)) buf[n] = '\0';
    return n == text.size() && n < size_t(size);
}

// Inserts CRLF between chunks but not at the end: "abcde" with every 2 gives "ab\r\ncd\r\ne".
std::string BreakLines(const std::string& text, size_t every) {
    if (every == 0) return text;
    std::string out;
    for (size_t i = 0; i < text.size(); i += every) {
        if (i > 0) out += "\r\n";
        out += text.substr(i, every);
    }
    return out;
}

std::vector<uint8_t> MakeBmpPhoto() {
    // BMP rows are padded to a multiple of four bytes; a 102-pixel row needs 306 bytes and takes
    // 308.
    const uint32_t rowBytes = (kPhotoWidth * 3 + 3) / 4 * 4;
    const uint32_t pixelBytes = rowBytes * kPhotoHeight;
    // 54 is the 14-byte file header plus the 40-byte info header that the pixels follow.
    const uint32_t fileBytes = 54 + pixelBytes;
    std::vector<uint8_t> bmp(fileBytes, 0);
    auto put16 = [&](size_t at, uint32_t v) {
        bmp[at] = uint8_t(v);
        bmp[at + 1] = uint8_t(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, fileBytes);
    put32(10, 54);
    put32(14, 40);
    put32(18, kPhotoWidth);
    put32(22, kPhotoHeight);  // positive: rows bottom-up
    put16(26, 1);
    put16(28, 24);
    put32(34, pixelBytes);
    put32(38, 3780);  // 96 dpi
    put32(42, 3780);
    // A pale background with a head and shoulders, so the picture is not flat.
    for (int y = 0; y < kPhotoHeight; ++y) {
        // y counts from the top, so the stored row index is flipped for the bottom-up layout.
        uint8_t* row = &bmp[54 + size_t(kPhotoHeight - 1 - y) * rowBytes];
        for (int x = 0; x < kPhotoWidth; ++x) {
            int dx = x - 51, dy = y - 52;
            uint8_t b = uint8_t(240 - y / 2), g = uint8_t(232 - y / 3), r = uint8_t(220 - y / 3);
            // An ellipse centred at (51, 52) with half-widths 24 across and 30 down forms the
            // head; below y 96 a band from x 16 to 86 forms the shoulders.
            if (dx * dx * 900 + dy * dy * 576 <= 576 * 900) {
                b = 112, g = 144, r = 200;
            } else if (y >= 96 && x >= 16 && x <= 86) {
                b = 72, g = 56, r = 48;
            }
            row[x * 3] = b;
            row[x * 3 + 1] = g;
            row[x * 3 + 2] = r;
        }
    }
    return bmp;
}

std::vector<uint8_t> FingerprintData(size_t size) {
    std::vector<uint8_t> data(size);
    // Every 512-byte block is shifted by 0x55 so blocks differ: byte 1 is 8, byte 512 is 86.
    for (size_t i = 0; i < size; ++i) data[i] = uint8_t(i * 7 + 1 + (i / 512) * 0x55);
    return data;
}

void IcReset(IcCard& card, uint32_t snr, const uint8_t key[kIcKeyBytes]) {
    // Clears all blocks, then writes the serial little-endian with an XOR check byte. Serial
    // 0x12345678 gives 78 56 34 12 and check 0x08.
    card = IcCard();
    card.snr = snr;
    uint8_t* block0 = card.blocks[0][0];
    for (int i = 0; i < 4; ++i) block0[i] = uint8_t(snr >> (8 * i));
    block0[4] = block0[0] ^ block0[1] ^ block0[2] ^ block0[3];
    // Each trailer gets the same key as both key A and key B.
    for (int s = 0; s < kIcSectors; ++s) {
        uint8_t* trailer = Trailer(card, s);
        std::memcpy(trailer, key, kIcKeyBytes);
        std::memcpy(trailer + kIcKeyBytes, kAccessBytes, sizeof kAccessBytes);
        std::memcpy(trailer + kIcKeyBytes + sizeof kAccessBytes, key, kIcKeyBytes);
    }
}

bool ParseIcKey(const char* text, uint8_t key[kIcKeyBytes]) { return ParseHex(text, kIcKeyBytes * 2, key); }

int IcRead(const IcCard& card, int keyMode, int sector, int block, const char* key, std::string* hex) {
    int r = Authorise(card, keyMode, sector, key);
    if (r != kIcOk) return r;
    // The block is checked only after authorisation, so a wrong key on a bad block reports the
    // authorisation failure.
    if (block < 0 || block >= kIcBlocksPerSector) return kIcBadArgument;
    uint8_t data[kIcBlockBytes];
    std::memcpy(data, card.blocks[sector][block], kIcBlockBytes);
    // Reading a trailer hides key A as zeros while the access bytes and key B stay visible.
    if (block == kIcBlocksPerSector - 1) std::memset(data, 0, kIcKeyBytes);
    static const char kDigits[] = "0123456789ABCDEF";
    hex->clear();
    for (uint8_t b : data) {
        *hex += kDigits[b >> 4];
        *hex += kDigits[b & 15];
    }
    return kIcOk;
}

int IcWrite(IcCard& card, int keyMode, int sector, int block, const char* key, const char* data,
            int dataLength) {
    int r = Authorise(card, keyMode, sector, key);
    if (r != kIcOk) return r;
    // The trailer block cannot be written here; keys change only through IcChangeKey.
    if (block < 0 || block >= kIcBlocksPerSector - 1) return kIcBadArgument;
    uint8_t bytes[kIcBlockBytes];
    // Exactly twice the block size in hex digits is taken. Longer data is cut to dataLength before
    // parsing, so ParseHex's length check passes.
    if (dataLength != kIcBlockBytes * 2 || !data || std::strlen(data) < size_t(dataLength)) {
        return kIcBadArgument;
    }
    std::string text(data, size_t(dataLength));
    if (!ParseHex(text.c_str(), kIcBlockBytes * 2, bytes)) return kIcBadArgument;
    std::memcpy(card.blocks[sector][block], bytes, kIcBlockBytes);
    return kIcOk;
}

int IcChangeKey(IcCard& card, int keyMode, int sector, const char* oldKey, const char* newKey) {
    int r = Authorise(card, keyMode, sector, oldKey);
    if (r != kIcOk) return r;
    uint8_t key[kIcKeyBytes];
    if (!ParseIcKey(newKey, key)) return kIcBadArgument;
    uint8_t* trailer = Trailer(card, sector);
    // Only the key of the mode used to authorise is replaced. A bad new key gives kIcBadArgument,
    // while a bad old key gives kIcAuthFailed.
    std::memcpy(keyMode == 0 ? trailer : trailer + kIcKeyBytes + sizeof kAccessBytes, key, kIcKeyBytes);
    return kIcOk;
}

}  // namespace termb_sim
