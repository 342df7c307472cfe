// Reading a card into the reader SDK: the read sequence, the script methods
// that run it once, the polling thread with its event, and the methods that
// hand single SDK steps to the script.
#include <string>

#include "brindle_ctrl.h"
#include "brindle_text.h"
#include "sdk_lock.h"
#include "termb.h"

namespace {

// Read result codes.
constexpr long kReadOk = 0;
constexpr long kReadNoReader = -1;
constexpr long kReadNoCard = -2;
constexpr long kReadFailed = -3;
constexpr long kReadNoPhoto = -4;

// What ReadCard returns for each code.
const wchar_t kTextOk[] = L"0";
const wchar_t kTextNoReader[] = L"找不到设备";
const wchar_t kTextNoCard[] = L"认证失败，请重新放卡";
const wchar_t kTextReadFailed[] = L"读卡失败";
const wchar_t kTextNoPhoto[] = L"解析身份证照片失败";

constexpr DWORD kReadContentWindowMs = 1000;
constexpr DWORD kPollPauseMs = 200;
constexpr DWORD kStopWaitMs = 2000;

bool IsCardKind(long kind) { return kind >= 1 && kind <= 3; }

const wchar_t* ReadText(long code) {
    switch (code) {
        case kReadOk:
            return kTextOk;
        case kReadNoReader:
            return kTextNoReader;
        case kReadNoCard:
            return kTextNoCard;
        case kReadFailed:
            return kTextReadFailed;
        default:
            return kTextNoPhoto;
    }
}

}  // namespace

// One read. Holds the module-wide lock from opening the reader to closing it,
// so the settings and the SDK's state stay consistent for the whole read.
long CBrindleCtrl::DoReadCard() {
    SdkLock lock;
    // Converted before the reader opens: a failed allocation leaves it closed.
    const std::string outDir = AnsiFromWide(m_strOutDir);
    const int opened = ::InitCommExt();
    ::SetOutDir(outDir.c_str());
    if (opened <= 0) return kReadNoReader;

    long code = kReadOk;
    if (::Authenticate() != 1 && !m_bIsRepeat) {
        code = kReadNoCard;
    } else {
        bool read = false;
        const DWORD start = GetTickCount();
        while (!read && GetTickCount() - start < kReadContentWindowMs)
            read = IsCardKind(ReadContentWith(outDir, m_nReadContentType));
        if (!read)
            code = kReadFailed;
        else if (::DecodeBmpPhoto() != 1)
            code = kReadNoPhoto;
        else if (m_hReadThread && GetHwnd())
            // Only polling reads post: ReadCard and ReadCardExt stop polling first.
            PostMessageW(GetHwnd(), WM_READCARDINFO, 0, 0);
    }
    ::CloseComm();
    return code;
}

DWORD WINAPI CBrindleCtrl::ReadCardThreadProc(LPVOID param) {
    auto* self = static_cast<CBrindleCtrl*>(param);
    while (!self->m_bStopRead) {
        Sleep(kPollPauseMs);
        // Nothing may leave the thread, which would end the host process: a
        // read that runs out of memory is a failed read like any other.
        try {
            self->DoReadCard();
        } catch (...) {}
    }
    return 0;
}

LRESULT CBrindleCtrl::OnReadCardInfoMsg(WPARAM, LPARAM) {
    FireEvent(brindle::kDispidOnReadCardInfo);
    return 0;
}

VARIANT_BOOL CBrindleCtrl::BeginReadCard() {
    if (m_hReadThread && !m_bStopRead) return VARIANT_TRUE;
    // Two polling threads of one control never run at once.
    WaitForStaleThread();
    SdkLock lock;
    m_bStopRead = FALSE;
    m_bIsRepeat = FALSE;
    m_hReadThread = CreateThread(nullptr, 0, &CBrindleCtrl::ReadCardThreadProc, this, 0, nullptr);
    return m_hReadThread.load() ? VARIANT_TRUE : VARIANT_FALSE;
}

void CBrindleCtrl::StopReadCard() {
    if (m_bStopRead || !m_hReadThread) return;
    m_bStopRead = TRUE;
    // Waited for without the lock: the thread may need it to finish its read.
    const bool ended = WaitForSingleObject(m_hReadThread, kStopWaitMs) == WAIT_OBJECT_0;
    HANDLE thread = m_hReadThread.exchange(nullptr);
    if (ended)
        CloseHandle(thread);
    else
        m_hStaleThread = thread;  // still inside the SDK; see WaitForStaleThread
}

// A thread that outlived the 2000 ms still uses this object and the reader:
// wait for it, whatever it takes, before the next read or the object's end.
void CBrindleCtrl::WaitForStaleThread() {
    if (!m_hStaleThread) return;
    WaitForSingleObject(m_hStaleThread, INFINITE);
    CloseHandle(m_hStaleThread);
    m_hStaleThread = nullptr;
}

long CBrindleCtrl::ReadCardExt() {
    StopReadCard();
    WaitForStaleThread();
    return DoReadCard();
}

BSTR CBrindleCtrl::ReadCard() { return NewBstr(ReadText(ReadCardExt())); }

long CBrindleCtrl::ListReaderCard() {
    SdkLock lock;
    if (::InitCommExt() <= 0) return 0;
    const int status = ::GetSAMStatus();
    ::CloseComm();
    return status == 1 ? 1 : -1;
}

long CBrindleCtrl::Read_Content(long Active) {
    SdkLock lock;
    return ReadContentWith(AnsiFromWide(m_strOutDir), Active);
}

long CBrindleCtrl::ReadContentWith(const std::string& outDir, long Active) {
    SdkLock lock;
    ::SetOutDir(outDir.c_str());
    const long kind = ::Read_Content(Active);
    if (IsCardKind(kind)) m_nCardType = kind;
    return kind;
}

long CBrindleCtrl::InitComm(long nPort) {
    SdkLock lock;
    return ::InitComm(nPort);
}

long CBrindleCtrl::InitCommExt() {
    SdkLock lock;
    return ::InitCommExt();
}

long CBrindleCtrl::Authenticate() {
    SdkLock lock;
    return ::Authenticate();
}

long CBrindleCtrl::GetBmpPhoto(BSTR path) {
    const std::string file = AnsiFromBstr(path);
    SdkLock lock;
    return ::GetBmpPhoto(file.c_str());
}

long CBrindleCtrl::GetBmpPhotoExt() {
    SdkLock lock;
    return ::DecodeBmpPhoto();
}

long CBrindleCtrl::CloseComm() {
    SdkLock lock;
    return ::CloseComm();
}

void CBrindleCtrl::SetTransparentThreshold(unsigned char R, unsigned char G, unsigned char B) {
    SdkLock lock;
    ::SetTransparentThreshold(R, G, B);
}
