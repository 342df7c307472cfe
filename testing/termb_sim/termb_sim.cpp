// Simulated termb.dll for tests: every entry point of sdk/termb.h, driven by
// "termb_sim.ini" beside the DLL and reporting what it was asked in
// "termb_sim_state.txt" beside the DLL (keys: README.md).
//
// The settings file is read again whenever it changed, so a test may change it
// between requests of a host that keeps the DLL loaded (the service runs as a
// Windows service and sees no environment of the test).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "file_read_win.h"
#include "program_folder_win.h"
#include "sim_model.h"
#include "termb.h"
#include "text_ansi_win.h"

namespace {

#include "sim_images.inc"

using namespace termb_sim;

constexpr wchar_t kSettingsFile[] = L"termb_sim.ini";
constexpr wchar_t kStateFile[] = L"termb_sim_state.txt";
constexpr char kPhotoFile[] = "zp.bmp";

// Settings keys of the card texts, handed out by the getter of the same field.
constexpr const char* kCardTextKeys[] = {"name",         "sex",     "nation",  "birth",
                                         "address",      "id_num",  "issue",   "effected_date",
                                         "expired_date", "en_name", "cn_name", "pass_num"};

// The last card read; kept after CloseComm until the next Read_Content.
struct CardRecord {
    bool valid = false;
    std::map<std::string, std::string> texts;  // by settings key, in the ANSI code page
    std::string fpBase64;
    int sexCode = 0;
    int visaTimes = 0;
    bool photoDecoded = false;
    bool exported[kCardImageCount] = {};
};

// What tests may observe in the state file.
struct Observed {
    std::vector<std::pair<std::string, long>> calls;  // in first-call order
    std::string lastVoice, threshold, readContentType, initCommPort;
    std::string icProbedPorts;  // port of every IC_GetDevVersion, comma-separated
    std::string icLastArgs;     // the last IC call and its arguments, '|'-separated
};

struct Simulator {
    std::mutex lock;
    std::wstring folder;  // the DLL's folder, with a trailing backslash
    std::string settingsText;
    bool settingsRead = false;
    // Size and last write of the settings file when it was last read;
    // present false when it was missing.
    bool settingsPresent = false;
    ULONGLONG settingsSize = 0;
    FILETIME settingsWritten = {};
    Settings settings;
    bool readerOpen = false;
    CardRecord card;
    IcCard ic;
    std::string icIdentity;  // serial and key the IC card was made with
    std::string icDevNum;
    bool icDevNumSet = false;
    std::string outDir;  // ANSI; empty until SetOutDir
    std::string cardPhotoPath;
    Observed seen;
    // Calls under way (their delays included), and calls that began while
    // another one was under way: a host that serialises its calls keeps 0.
    std::atomic<int> active{0};
    std::atomic<long> overlaps{0};
};

Simulator& Sim() {
    static Simulator sim;
    return sim;
}

std::wstring ModuleFolder() { return ModuleFolderWide(ModuleOfAddress(reinterpret_cast<const void*>(&Sim))); }

std::wstring Widen(const std::string& text, UINT codePage) { return WideFromCodePage(text, codePage); }

std::string Narrow(const std::wstring& text, UINT codePage) { return NarrowToCodePage(text, codePage); }

std::string AnsiSetting(const std::string& key) {
    return Narrow(Widen(Setting(Sim().settings, key), CP_UTF8), CP_ACP);
}

std::string Utf8FromAnsi(const char* text) {
    return text ? Narrow(Widen(text, CP_ACP), CP_UTF8) : std::string();
}

long long IntSetting(const std::string& key) { return SettingInt(Sim().settings, key); }

bool SameAttributes(const WIN32_FILE_ATTRIBUTE_DATA& a, const WIN32_FILE_ATTRIBUTE_DATA& b) {
    return a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
           CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0;
}

// Writes the photo files of a read. A file that still holds exactly what
// the simulator last wrote there (same bytes asked for, same size and write
// time found) is left alone: overwriting one costs milliseconds, which a
// reader that answers at once must not spend.
bool WriteWholeFileA(const std::string& path, const std::vector<uint8_t>& data) {
    struct Written {
        std::vector<uint8_t> data;
        WIN32_FILE_ATTRIBUTE_DATA attributes;
    };
    static std::map<std::string, Written> written;  // under the simulator's lock
    WIN32_FILE_ATTRIBUTE_DATA now = {};
    auto it = written.find(path);
    if (it != written.end() && it->second.data == data &&
        GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &now) &&
        SameAttributes(now, it->second.attributes)) {
        return true;
    }
    HANDLE h =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    bool ok = WriteFile(h, data.data(), DWORD(data.size()), &put, nullptr) && put == data.size();
    CloseHandle(h);
    if (ok && GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &now)) {
        written[path] = Written{data, now};
    } else {
        written.erase(path);
    }
    return ok;
}

// A new IC card appears when the configured serial number or key changes.
void SyncIcCard() {
    Simulator& sim = Sim();
    std::string identity = Setting(sim.settings, "ic_snr") + "/" + Setting(sim.settings, "ic_key");
    if (identity == sim.icIdentity) return;
    sim.icIdentity = identity;
    uint8_t key[kIcKeyBytes];
    if (!ParseIcKey(Setting(sim.settings, "ic_key").c_str(), key)) {
        ParseIcKey(Setting(Settings(), "ic_key").c_str(), key);
    }
    IcReset(sim.ic, uint32_t(IntSetting("ic_snr")), key);
}

// Reads the settings file again only when its size or last write time
// changed: reading it at every call made every SDK call cost a file read.
void ReloadSettings() {
    Simulator& sim = Sim();
    if (sim.folder.empty()) sim.folder = ModuleFolder();
    const std::wstring path = sim.folder + kSettingsFile;
    WIN32_FILE_ATTRIBUTE_DATA attributes = {};
    const bool present = GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes) != 0;
    const ULONGLONG size = (ULONGLONG(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
    // File times advance in steps of a few milliseconds: two writes of the
    // same size within one step look alike, so a recent file is read anyway.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& t) {
        return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    const ULONGLONG kSettledTicks = 2 * 10000000ull;  // 2 s in 100 ns
    const bool settled = ticks(now) - ticks(attributes.ftLastWriteTime) > kSettledTicks;
    if (sim.settingsRead && present == sim.settingsPresent &&
        (!present || (settled && size == sim.settingsSize &&
                      CompareFileTime(&attributes.ftLastWriteTime, &sim.settingsWritten) == 0))) {
        SyncIcCard();
        return;
    }
    sim.settingsPresent = present;
    sim.settingsSize = size;
    sim.settingsWritten = attributes.ftLastWriteTime;
    std::string text;
    if (!ReadWholeFile(path, &text)) text.clear();
    if (!sim.settingsRead || text != sim.settingsText) {
        sim.settingsText = text;
        sim.settings = ParseSettings(text);
        sim.settingsRead = true;
        if (!sim.icDevNumSet) sim.icDevNum = AnsiSetting("ic_dev_num");
    }
    SyncIcCard();
}

// The state as "key=value" lines, as the state file holds it.
std::string StateText() {
    Simulator& sim = Sim();
    const Observed& s = sim.seen;
    std::string text;
    auto line = [&](const char* key, const std::string& value) {
        text += key;
        text += '=';
        text += value;
        text += "\r\n";
    };
    line("reader_open", sim.readerOpen ? "1" : "0");
    line("last_voice", s.lastVoice);
    line("out_dir", Utf8FromAnsi(sim.outDir.c_str()));
    line("card_photo_path", Utf8FromAnsi(sim.cardPhotoPath.c_str()));
    line("transparent_threshold", s.threshold);
    line("read_content_type", s.readContentType);
    line("init_comm_port", s.initCommPort);
    line("ic_dev_num", Utf8FromAnsi(sim.icDevNum.c_str()));
    line("ic_probed_ports", s.icProbedPorts);
    line("ic_last_args", s.icLastArgs);
    line("overlapped_calls", std::to_string(sim.overlaps.load()));
    for (const auto& c : s.calls) line(("calls." + c.first).c_str(), std::to_string(c.second));
    return text;
}

void WriteState() {
    const std::string text = StateText();
    // Written aside and renamed, so a reader never sees half a file.
    std::wstring path = Sim().folder + kStateFile;
    std::wstring temp = path + L".tmp";
    HANDLE h =
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD put = 0;
    bool ok = WriteFile(h, text.data(), DWORD(text.size()), &put, nullptr) && put == text.size();
    CloseHandle(h);
    if (!ok || !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(temp.c_str());
    }
}

// Marks one entry point of this thread as under way, from its first line
// (before any delay) to its return; nested marks count once.
thread_local int t_depth = 0;
class Entered {
  public:
    Entered() {
        if (t_depth++ == 0 && Sim().active.fetch_add(1) > 0) Sim().overlaps.fetch_add(1);
    }
    ~Entered() {
        if (--t_depth == 0) Sim().active.fetch_sub(1);
    }
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
};

// Every entry point runs under the lock with fresh settings, and is counted.
class Call {
  public:
    explicit Call(const char* name) : hold_(Sim().lock) {
        ReloadSettings();
        auto& calls = Sim().seen.calls;
        for (auto& c : calls) {
            if (c.first == name) {
                ++c.second;
                return;
            }
        }
        calls.emplace_back(name, 1);
    }
    // The state file costs a file write and a rename per call; benchmarks
    // of the host's own time turn it off.
    ~Call() {
        if (IntSetting("write_state") != 0) WriteState();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

  private:
    Entered entered_;
    std::lock_guard<std::mutex> hold_;
};

bool ReaderAttached() { return IntSetting("reader") != 0; }

// GetSAMID and GetReaderID are given no size: how far they write, NUL
// included (past 256 bytes only an SDK that breaks its promise would go).
int FixedTextLimit() { return int(IntSetting("fixed_text_limit")); }

// A text that does not fit is cut with its NUL, or with fill_without_nul
// fills the whole buffer without one.
bool PutText(char* buf, int size, const std::string& text) {
    return IntSetting("fill_without_nul") != 0 ? FillText(buf, size, text) : CopyText(buf, size, text);
}

int PutCardText(char* buf, int size, const std::string& text) {
    if (!Sim().card.valid) {
        CopyText(buf, size, "");
        return 0;
    }
    return PutText(buf, size, text) ? 1 : 0;
}

int PutCardField(char* buf, int size, const char* key) {
    const auto& texts = Sim().card.texts;
    auto it = texts.find(key);
    return PutCardText(buf, size, it != texts.end() ? it->second : std::string());
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Writes the photo of the card read as a BMP file at path.
int DecodePhotoTo(const std::string& path) {
    Simulator& sim = Sim();
    if (!sim.card.valid) return 0;
    int result = int(IntSetting("photo_result"));
    if (result != 1) return result;
    if (!WriteWholeFileA(path, MakeBmpPhoto())) return 0;
    sim.card.photoDecoded = true;
    return 1;
}

int ExportImage(CardImageVariant which) {
    Simulator& sim = Sim();
    if (!sim.card.valid) return 0;
    int result = int(IntSetting("export_result"));
    sim.card.exported[which] = result == 1;
    return result;
}

int PutImage(CardImageVariant which, char* buf, int size) {
    static const struct {
        const unsigned char* data;
        size_t size;
    } kImages[kCardImageCount] = {{kCardVJpeg, sizeof kCardVJpeg},
                                  {kCardHJpeg, sizeof kCardHJpeg},
                                  {kCardFJpeg, sizeof kCardFJpeg},
                                  {kCardBJpeg, sizeof kCardBJpeg}};
    if (!Sim().card.valid || !Sim().card.exported[which]) {
        CopyText(buf, size, "");
        return 0;
    }
    return PutText(buf, size, Base64Encode(kImages[which].data, kImages[which].size)) ? 1 : 0;
}

int PutPhoto(char* buf, int size, const std::string& base64) {
    if (!Sim().card.valid || !Sim().card.photoDecoded) {
        CopyText(buf, size, "");
        return 0;
    }
    return PutText(buf, size, base64) ? 1 : 0;
}

// IC calls wait ic_delay_ms first, outside the lock, as a slow reader would.
void IcDelay() {
    long long delay;
    {
        std::lock_guard<std::mutex> hold(Sim().lock);
        ReloadSettings();
        delay = IntSetting("ic_delay_ms");
    }
    if (delay > 0) Sleep(DWORD(delay));
}

// With ic_result set, an IC call that worked (buffer, serial and card memory
// written) returns that value instead of 1.
int IcOutcome(int result) {
    return result == kIcOk ? int(SettingInt(Sim().settings, "ic_result", kIcOk)) : result;
}

// Records an IC call and its arguments as "name|arg|arg...", texts in UTF-8.
class IcArgs {
  public:
    explicit IcArgs(const char* name) : text_(name) {}
    ~IcArgs() { Sim().seen.icLastArgs = text_; }
    IcArgs& Int(long long v) {
        text_ += '|' + std::to_string(v);
        return *this;
    }
    IcArgs& Text(const char* v) {
        text_ += '|' + Utf8FromAnsi(v);
        return *this;
    }
    IcArgs(const IcArgs&) = delete;
    IcArgs& operator=(const IcArgs&) = delete;

  private:
    std::string text_;
};

// An IC call goes through when something answers on the port and a card lies there.
int IcReady(int port) {
    if (!PortListed(Setting(Sim().settings, "ic_ports"), port)) return kIcNoDevice;
    return IntSetting("ic_card") != 0 ? kIcOk : kIcNoCard;
}

int PutIcText(int port, char* buf, int size, const std::string& text, bool needsCard) {
    CopyText(buf, size, "");
    int ready = IcReady(port);
    if (ready == kIcNoDevice || (needsCard && ready != kIcOk)) return ready;
    return CopyText(buf, size, text) ? IcOutcome(kIcOk) : kIcBadArgument;
}

}  // namespace

// One line per getter: they differ only in what they hand out.
#define CARD_TEXT(fn, key)                   \
    int TERMB_API fn(char* buf, int size) {  \
        Call c(#fn);                         \
        return PutCardField(buf, size, key); \
    }
#define EXPORT_IMAGE(fn, which)    \
    int TERMB_API fn(void) {       \
        Call c(#fn);               \
        return ExportImage(which); \
    }
#define IMAGE_TEXT(fn, which)               \
    int TERMB_API fn(char* buf, int size) { \
        Call c(#fn);                        \
        return PutImage(which, buf, size);  \
    }

extern "C" {

int TERMB_API InitComm(int port) {
    Call c("InitComm");
    Sim().seen.initCommPort = std::to_string(port);
    if (!ReaderAttached()) return 0;
    Sim().readerOpen = true;
    return 1;
}

int TERMB_API InitCommExt(void) {
    Call c("InitCommExt");
    if (!ReaderAttached()) return 0;
    int result = int(IntSetting("init_result"));
    Sim().readerOpen = result > 0;
    return result;
}

int TERMB_API CloseComm(void) {
    Call c("CloseComm");
    Sim().readerOpen = false;
    return 1;
}

int TERMB_API GetSAMStatus(void) {
    Call c("GetSAMStatus");
    if (!ReaderAttached() || !Sim().readerOpen) return 0;
    return int(IntSetting("sam_status"));
}

int TERMB_API GetSAMID(char* buf) {
    Call c("GetSAMID");
    if (!ReaderAttached() || IntSetting("sam_status") != 1) return 0;
    CopyText(buf, FixedTextLimit(), AnsiSetting("sam_id"));
    return 1;
}

int TERMB_API GetReaderID(char* buf) {
    Call c("GetReaderID");
    if (!ReaderAttached()) return 0;
    CopyText(buf, FixedTextLimit(), AnsiSetting("reader_id"));
    return 1;
}

int TERMB_API Authenticate(void) {
    Call c("Authenticate");
    if (!ReaderAttached() || !Sim().readerOpen) return 0;
    return IntSetting("card") != 0 ? 1 : 0;
}

int TERMB_API Read_Content(int contentType) {
    Entered entered;
    long long delay;
    {
        std::lock_guard<std::mutex> hold(Sim().lock);
        ReloadSettings();
        delay = IntSetting("read_delay_ms");
    }
    // Slept outside the lock so that IC calls of another thread go on meanwhile.
    if (delay > 0) Sleep(DWORD(delay));

    Call c("Read_Content");
    Simulator& sim = Sim();
    sim.seen.readContentType = std::to_string(contentType);
    sim.card = CardRecord();
    if (!ReaderAttached() || !sim.readerOpen || IntSetting("card") == 0) return 0;
    int result = int(IntSetting("read_result"));
    if (result < 1 || result > 3) return result;

    CardRecord& r = sim.card;
    r.valid = true;
    for (const char* key : kCardTextKeys) r.texts[key] = AnsiSetting(key);
    r.sexCode = int(IntSetting("sex_code"));
    r.visaTimes = int(IntSetting("visa_times"));
    long long fpBytes = IntSetting("fp_bytes");
    if (!Setting(sim.settings, "fp_text").empty()) {
        r.fpBase64 = AnsiSetting("fp_text");
    } else if (fpBytes > 0) {
        std::vector<uint8_t> fp = FingerprintData(size_t(fpBytes > 4096 ? 4096 : fpBytes));
        r.fpBase64 = Base64Encode(fp.data(), fp.size());
    }
    long long lineLength = IntSetting("fp_line_length");
    r.fpBase64 = BreakLines(r.fpBase64, size_t(lineLength > 0 ? lineLength : 0));
    return result;
}

CARD_TEXT(getName, "name")
CARD_TEXT(getSex, "sex")
CARD_TEXT(getNation, "nation")
CARD_TEXT(getBirthdate, "birth")
CARD_TEXT(getAddress, "address")
CARD_TEXT(getIDNum, "id_num")
CARD_TEXT(getIssue, "issue")
CARD_TEXT(getEffectedDate, "effected_date")
CARD_TEXT(getExpiredDate, "expired_date")
CARD_TEXT(getEnName, "en_name")
CARD_TEXT(getCnName, "cn_name")
CARD_TEXT(getPassNum, "pass_num")
int TERMB_API getFPDataBase64(char* buf, int size) {
    Call c("getFPDataBase64");
    return PutCardText(buf, size, Sim().card.fpBase64);
}

int TERMB_API getSexCode(void) {
    Call c("getSexCode");
    return Sim().card.valid ? Sim().card.sexCode : 0;
}

int TERMB_API getVisaTimes(void) {
    Call c("getVisaTimes");
    return Sim().card.valid ? Sim().card.visaTimes : 0;
}

int TERMB_API GetBmpPhoto(const char* fileName) {
    Call c("GetBmpPhoto");
    // The photo data goes to the file named, decoded beside it as "zp.bmp".
    std::string name = fileName ? fileName : "";
    if (Sim().card.valid && !name.empty()) {
        std::vector<uint8_t> raw = FingerprintData(1024);
        if (!WriteWholeFileA(name, raw)) return 0;
    }
    return DecodePhotoTo(FolderOf(name) + kPhotoFile);
}

int TERMB_API DecodeBmpPhoto(void) {
    Call c("DecodeBmpPhoto");
    Simulator& sim = Sim();
    if (!sim.cardPhotoPath.empty()) return DecodePhotoTo(sim.cardPhotoPath);
    std::string folder = sim.outDir;
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    return DecodePhotoTo(folder + kPhotoFile);
}

int TERMB_API getBMPPhotoBase64(char* buf, int size) {
    Call c("getBMPPhotoBase64");
    std::vector<uint8_t> bmp = MakeBmpPhoto();
    return PutPhoto(buf, size, Base64Encode(bmp.data(), bmp.size()));
}

int TERMB_API getJPGPhotoBase64(char* buf, int size) {
    Call c("getJPGPhotoBase64");
    return PutPhoto(buf, size, Base64Encode(kPhotoJpeg, sizeof kPhotoJpeg));
}

int TERMB_API SetCardPhotoPath(const char* path) {
    Call c("SetCardPhotoPath");
    Sim().cardPhotoPath = path ? path : "";
    return 1;
}

int TERMB_API SetOutDir(const char* folder) {
    Call c("SetOutDir");
    Sim().outDir = folder ? folder : "";
    return 1;
}

int TERMB_API getOutDir(char* buf, int size) {
    Call c("getOutDir");
    Simulator& sim = Sim();
    std::string folder = sim.outDir.empty() ? Narrow(sim.folder, CP_ACP) : sim.outDir;
    return PutText(buf, size, folder) ? 1 : 0;
}

int TERMB_API SetTransparentThreshold(int r, int g, int b) {
    Call c("SetTransparentThreshold");
    Sim().seen.threshold = std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
    return 1;
}

EXPORT_IMAGE(ExportCardImageV, kCardImageV)
EXPORT_IMAGE(ExportCardImageH, kCardImageH)
EXPORT_IMAGE(ExportCardImageF, kCardImageF)
EXPORT_IMAGE(ExportCardImageB, kCardImageB)
IMAGE_TEXT(getJPGCardBase64V, kCardImageV)
IMAGE_TEXT(getJPGCardBase64H, kCardImageH)
IMAGE_TEXT(getJPGCardBase64F, kCardImageF)
IMAGE_TEXT(getJPGCardBase64B, kCardImageB)

int TERMB_API HIDVoice(int voice) {
    Call c("HIDVoice");
    Sim().seen.lastVoice = std::to_string(voice);
    if (!ReaderAttached()) return 0;
    return int(IntSetting("voice_result"));
}

int TERMB_API IC_GetICSnr(int port, uint32_t* snr) {
    Entered entered;
    IcDelay();
    Call c("IC_GetICSnr");
    IcArgs(__func__).Int(port);
    int ready = IcReady(port);
    if (ready != kIcOk || !snr) return ready;
    *snr = Sim().ic.snr;
    return IcOutcome(kIcOk);
}

int TERMB_API IC_GetIDSnr(int port, char* buf, int size) {
    Entered entered;
    IcDelay();
    Call c("IC_GetIDSnr");
    IcArgs(__func__).Int(port).Int(size);
    return PutIcText(port, buf, size, AnsiSetting("ic_idsnr"), true);
}

int TERMB_API IC_GetDevNum(int port, char* buf, int size) {
    Entered entered;
    IcDelay();
    Call c("IC_GetDevNum");
    IcArgs(__func__).Int(port).Int(size);
    return PutIcText(port, buf, size, Sim().icDevNum, false);
}

int TERMB_API IC_GetDevVersion(int port, char* buf, int size) {
    Entered entered;
    IcDelay();
    Call c("IC_GetDevVersion");
    IcArgs(__func__).Int(port).Int(size);
    std::string& probed = Sim().seen.icProbedPorts;
    probed += (probed.empty() ? "" : ",") + std::to_string(port);
    return PutIcText(port, buf, size, AnsiSetting("ic_dev_version"), false);
}

int TERMB_API IC_SetDevNum(int port, const char* devNum, int length) {
    Entered entered;
    IcDelay();
    Call c("IC_SetDevNum");
    IcArgs(__func__).Int(port).Text(devNum).Int(length);
    if (!PortListed(Setting(Sim().settings, "ic_ports"), port)) return kIcNoDevice;
    if (length < 0 || (length > 0 && !devNum) || (devNum && std::strlen(devNum) < size_t(length))) {
        return kIcBadArgument;
    }
    Sim().icDevNum.assign(devNum ? devNum : "", size_t(length));
    Sim().icDevNumSet = true;
    return IcOutcome(kIcOk);
}

int TERMB_API IC_ReadData(int port, int keyMode, int sector, int block, const char* key, char* buf, int size,
                          uint32_t* snr) {
    Entered entered;
    IcDelay();
    Call c("IC_ReadData");
    IcArgs(__func__).Int(port).Int(keyMode).Int(sector).Int(block).Text(key).Int(size);
    CopyText(buf, size, "");
    int ready = IcReady(port);
    if (ready != kIcOk) return ready;
    std::string hex;
    int r = IcRead(Sim().ic, keyMode, sector, block, key, &hex);
    if (r != kIcOk) return r;
    if (!CopyText(buf, size, hex)) {
        CopyText(buf, size, "");
        return kIcBadArgument;
    }
    if (snr) *snr = Sim().ic.snr;
    return IcOutcome(kIcOk);
}

int TERMB_API IC_WriteData(int port, int keyMode, int sector, int block, const char* key, const char* data,
                           int dataLength, uint32_t* snr) {
    Entered entered;
    IcDelay();
    Call c("IC_WriteData");
    IcArgs(__func__).Int(port).Int(keyMode).Int(sector).Int(block).Text(key).Text(data).Int(dataLength);
    int ready = IcReady(port);
    if (ready != kIcOk) return ready;
    int r = IcWrite(Sim().ic, keyMode, sector, block, key, data, dataLength);
    if (r == kIcOk && snr) *snr = Sim().ic.snr;
    return IcOutcome(r);
}

int TERMB_API IC_ChangeSectorKey(int port, int keyMode, int sector, const char* oldKey, const char* newKey) {
    Entered entered;
    IcDelay();
    Call c("IC_ChangeSectorKey");
    IcArgs(__func__).Int(port).Int(keyMode).Int(sector).Text(oldKey).Text(newKey);
    int ready = IcReady(port);
    if (ready != kIcOk) return ready;
    return IcOutcome(IcChangeKey(Sim().ic, keyMode, sector, oldKey, newKey));
}

// Not a termb name: the state of this load, as the state file holds it, for a
// test in the same process, which may then turn the file off (write_state=0)
// so that no call waits for the disk. Writes at most size bytes with the final
// 0 and returns the length of the whole text.
__declspec(dllexport) int __cdecl TermbSimState(char* text, int size) {
    std::string state;
    {
        std::lock_guard<std::mutex> hold(Sim().lock);
        state = StateText();
    }
    if (text && size > 0) {
        const size_t n = std::min(state.size(), size_t(size - 1));
        std::memcpy(text, state.data(), n);
        text[n] = '\0';
    }
    return int(state.size());
}

}  // extern "C"
