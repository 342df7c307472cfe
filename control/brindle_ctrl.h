// The card-reader control: its members, its interfaces of its own
// (IObjectSafety) and its script members.
#ifndef KESTROVA_CONTROL_BRINDLE_CTRL_H
#define KESTROVA_CONTROL_BRINDLE_CTRL_H

#include <windows.h>
#include <objsafe.h>

#include <atomic>
#include <string>

#include "brindle_members.h"
#include "framework/ole_control.h"

// Posted by a polling read to the control's window; fires OnReadCardInfo.
constexpr UINT WM_READCARDINFO = WM_USER + 1;

// The control's dispatch interface for the dispatch map's checks.
struct BrindleDispatch {
    static constexpr const kv::com::MemberDesc* kMembers = brindle::kDispatchMembers;
    static constexpr std::size_t kMemberCount = kv::com::CountOf(brindle::kDispatchMembers);
};

class CBrindleCtrl : public kv::com::OleControl {
  public:
    CBrindleCtrl();
    ~CBrindleCtrl() override;

    // Read sequence, polling and reader pass-through (brindle_read.cpp)
    long ListReaderCard();
    BSTR ReadCard();
    long InitComm(long nPort);
    long InitCommExt();
    long Authenticate();
    long Read_Content(long Active);
    long GetBmpPhoto(BSTR path);
    long GetBmpPhotoExt();
    long ReadCardExt();
    VARIANT_BOOL BeginReadCard();
    void StopReadCard();
    long CloseComm();
    void SetTransparentThreshold(unsigned char R, unsigned char G, unsigned char B);

    // Settings the read sequence uses (brindle_settings.cpp)
    VARIANT_BOOL GetIsRepeat();
    void SetIsRepeat(VARIANT_BOOL value);
    long GetReadContentType();
    void SetReadContentType(long value);
    long GetCardType();

    // Card data of the last card read, fetched from the SDK at every call
    // (brindle_card_data.cpp)
    BSTR GetName();
    BSTR GetSex();
    BSTR GetNation();
    BSTR GetBorn();
    BSTR GetAddress();
    BSTR GetCardNo();
    BSTR GetIssuedAt();
    BSTR GetEffectedDate();
    BSTR GetExpiredDate();
    BSTR GetPicture();  // also the method GetJpgBase64
    BSTR GetCardReaderId();
    BSTR GetSamID();
    BSTR GetBmpBase64();
    long ExportJPGCardV();
    long ExportJPGCardH();
    BSTR GetJPGCardVBase64();
    BSTR GetJPGCardHBase64();
    BSTR GetPictureBmp();
    long ExportJPGCardF();
    long ExportJPGCardB();
    BSTR GetJPGCardFBase64();
    BSTR GetJPGCardBBase64();
    long GetPictureLen();
    BSTR GetPic();
    BSTR GetFPDataBase64();
    BSTR GetFullName();
    BSTR getFirstFPDataBase64();
    BSTR getSecondFPDataBase64();
    BSTR GetOutDir();
    void SetOutDir(BSTR value);
    BSTR GetEnName();
    BSTR GetCnName();
    BSTR GetPassNum();
    long GetVisaTimes();

    // IC card, voice, photo path and port search (brindle_ic.cpp)
    long SetVoice(long nVoice);
    long IC_SetDevNum(long iPort, BSTR strDevNum);
    BSTR IC_GetDevNum(long iPort);
    BSTR IC_GetDevVersion(long iPort);
    long IC_WriteData(long iPort, long keyMode, long nSector, long idx, BSTR key, BSTR data,
                      unsigned long* snr);
    BSTR IC_ReadData(long iPort, long keyMode, long nSector, long idx, BSTR key, unsigned long* snr);
    unsigned long IC_GetICSnr(long iPort);
    BSTR IC_GetIDSnr(long iPort);
    long IC_ChangeSectorPassword(long iPort, long keyMode, long nSector, BSTR oldKey, BSTR newKey);
    BSTR IC_GetIDDNCode(long iPort);
    BSTR IC_ReadDataEx(long iPort, long keyMode, long nSector, long idx, BSTR key);
    void setPhotoPath(BSTR photoPath);
    long IC_WriteDataEx(long iPort, long keyMode, long nSector, long idx, BSTR key, BSTR data);
    long IC_FindPort();
    long IC_ChangePassword(long iPort, long keyMode, long nSector, BSTR oldKey, BSTR newKey);

    static const kv::com::OleControlInfo kControlInfo;

  protected:
    void* QueryOwnInterface(REFIID iid) override;
    void DoPropExchange(kv::com::PropExchange& px) override;
    void OnDraw(HDC dc, const RECT& bounds) override;
    bool OnWindowMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) override;
    void StoreWindowHandle(HWND hwnd) override;

  private:
    // IObjectSafety of the control, answered inside the control object.
    class XObjectSafety : public IObjectSafety {
      public:
        explicit XObjectSafety(CBrindleCtrl* outer) : outer_(outer) {}
        STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        STDMETHODIMP GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) override;
        STDMETHODIMP SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) override;

      private:
        bool OuterAnswers(REFIID iid);
        CBrindleCtrl* const outer_;
    };

    long DoReadCard();
    // The script's Read_Content with the output folder already converted.
    long ReadContentWith(const std::string& outDir, long Active);
    static DWORD WINAPI ReadCardThreadProc(LPVOID param);
    LRESULT OnReadCardInfoMsg(WPARAM wp, LPARAM lp);
    void WaitForStaleThread();

    XObjectSafety m_xObjectSafety;
    BOOL m_bIsRepeat = TRUE;
    long m_nReadContentType = 1;
    // Atomic: StopReadCard lets go of it without the lock, which a stuck
    // polling read may hold.
    std::atomic<HANDLE> m_hReadThread{nullptr};
    std::atomic<BOOL> m_bStopRead{TRUE};
    long m_nCardType = 0;
    std::wstring m_strOutDir;
    // A polling thread that outlived StopReadCard's wait; the next read, the
    // next start and the destructor wait for it to end.
    HANDLE m_hStaleThread = nullptr;
};

#endif
