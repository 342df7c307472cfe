// Platform-free parts of the simulated termb.dll: the settings file, the card
// record, the generated photo and fingerprint data, and the IC-card memory.
#ifndef KESTROVA_TESTING_TERMB_SIM_SIM_MODEL_H
#define KESTROVA_TESTING_TERMB_SIM_SIM_MODEL_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace termb_sim {

// Settings: key=value lines, UTF-8; '#' or ';' starts a comment line.
using Settings = std::map<std::string, std::string>;

Settings ParseSettings(const std::string& text);
// For tests: writes the settings file (path: the DLL's folder followed by
// "termb_sim.ini") and reads the state file "termb_sim_state.txt" back.
bool WriteSettingsFile(const std::string& path, const Settings& s);
Settings ReadSettingsFile(const std::string& path);
// Built-in value of every key: a reader with a sample card lying on it.
const Settings& DefaultSettings();
// The value of key in s, else its default; "" for an unknown key.
std::string Setting(const Settings& s, const std::string& key);
// Decimal or 0x-prefixed hexadecimal; fallback when the text is no number.
long long SettingInt(const Settings& s, const std::string& key, long long fallback = 0);
// "any" lists every port; otherwise a comma-separated list of port numbers.
bool PortListed(const std::string& list, int port);

std::string Base64Encode(const uint8_t* data, size_t size);

// Copies text and a NUL into buf, never more than size bytes in all (text is
// cut to size - 1). Writes nothing when buf is null or size < 1; returns
// whether the whole text fitted.
bool CopyText(char* buf, int size, const std::string& text);
// As an SDK that trusts the size too far: copies at most size bytes and adds
// the NUL only when it fits, so a text of size bytes or more fills the whole
// buffer with no NUL. Returns whether the whole text and its NUL fitted.
bool FillText(char* buf, int size, const std::string& text);
// Inserts "\r\n" after every `every` characters (none when every is 0), as
// MIME base64 is broken into lines.
std::string BreakLines(const std::string& text, size_t every);

// The card photo as a 24-bit bottom-up BMP file of kPhotoWidth x kPhotoHeight.
constexpr int kPhotoWidth = 102;
constexpr int kPhotoHeight = 126;
std::vector<uint8_t> MakeBmpPhoto();

// Card fingerprint data: byte i is (i * 7 + 1 + (i / 512) * 0x55) mod 256, so
// the two 512-byte features differ.
std::vector<uint8_t> FingerprintData(size_t size);

// Results of the IC-card functions.
constexpr int kIcOk = 1;
constexpr int kIcNoDevice = 0;     // nothing answers on that port
constexpr int kIcNoCard = -1;      // no IC card on the reader
constexpr int kIcAuthFailed = -2;  // wrong key or unknown key mode
constexpr int kIcBadArgument = -3;

constexpr int kIcSectors = 16;
constexpr int kIcBlocksPerSector = 4;  // block 3 is the sector trailer
constexpr int kIcBlockBytes = 16;
constexpr int kIcKeyBytes = 6;

// One contactless card: 16 sectors of 4 blocks; each trailer holds key A
// (mode 0), access bytes and key B (mode 1).
struct IcCard {
    uint32_t snr = 0;
    uint8_t blocks[kIcSectors][kIcBlocksPerSector][kIcBlockBytes] = {};
};

// A blank card with the given serial number and the same key A and B in every
// sector; block 0 of sector 0 holds the serial number as card makers do.
void IcReset(IcCard& card, uint32_t snr, const uint8_t key[kIcKeyBytes]);
// 12 hexadecimal characters to 6 bytes; false for anything else.
bool ParseIcKey(const char* text, uint8_t key[kIcKeyBytes]);
// Block text: 32 hexadecimal characters, upper case. The trailer reads with
// key A as zeros, as real cards hide it.
int IcRead(const IcCard& card, int keyMode, int sector, int block, const char* key, std::string* hex);
// Data: exactly 32 hexadecimal characters (dataLength 32). Trailers are
// changed only through IcChangeKey.
int IcWrite(IcCard& card, int keyMode, int sector, int block, const char* key, const char* data,
            int dataLength);
// Replaces the key of keyMode in the sector, after checking the old one.
int IcChangeKey(IcCard& card, int keyMode, int sector, const char* oldKey, const char* newKey);

}  // namespace termb_sim

#endif
