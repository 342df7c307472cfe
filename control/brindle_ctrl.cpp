// The control object: creation, destruction, dispatch map, window messages,
// drawing and property exchange.
#include "brindle_ctrl.h"

#include <olectl.h>

#include "brindle_module.h"
#include "brindle_text.h"
#include "resource.h"
#include "sdk_lock.h"

namespace {

using kv::com::BindMethod;
using kv::com::BindReadOnly;
using kv::com::BindReadWrite;
using D = BrindleDispatch;
using C = CBrindleCtrl;

constexpr DWORD kMiscStatus = OLEMISC_SETCLIENTSITEFIRST | OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INSIDEOUT |
                              OLEMISC_CANTLINKINSIDE | OLEMISC_RECOMPOSEONRESIZE;
static_assert(kMiscStatus == 0x20191, "misc status");

// Saved with the container's document before the framework's extent.
constexpr DWORD kStateVersion = 0x00010000;

const kv::com::DispBinding kDispatchMap[] = {
    // Card data (brindle_card_data.cpp)
    BindReadOnly<D, 1, &C::GetName>(),
    BindReadOnly<D, 2, &C::GetSex>(),
    BindReadOnly<D, 3, &C::GetNation>(),
    BindReadOnly<D, 4, &C::GetBorn>(),
    BindReadOnly<D, 5, &C::GetAddress>(),
    BindReadOnly<D, 6, &C::GetCardNo>(),
    BindReadOnly<D, 7, &C::GetIssuedAt>(),
    BindReadOnly<D, 8, &C::GetEffectedDate>(),
    BindReadOnly<D, 9, &C::GetExpiredDate>(),
    BindReadOnly<D, 10, &C::GetPicture>(),
    BindReadOnly<D, 11, &C::GetCardReaderId>(),
    BindReadOnly<D, 14, &C::GetSamID>(),
    BindMethod<D, 16, &C::GetBmpBase64>(),
    BindMethod<D, 17, &C::ExportJPGCardV>(),
    BindMethod<D, 18, &C::ExportJPGCardH>(),
    BindMethod<D, 19, &C::GetJPGCardVBase64>(),
    BindMethod<D, 20, &C::GetJPGCardHBase64>(),
    BindMethod<D, 35, &C::GetPicture>(),
    BindReadOnly<D, 37, &C::GetPictureBmp>(),
    BindMethod<D, 39, &C::ExportJPGCardF>(),
    BindMethod<D, 40, &C::ExportJPGCardB>(),
    BindMethod<D, 41, &C::GetJPGCardFBase64>(),
    BindMethod<D, 42, &C::GetJPGCardBBase64>(),
    BindReadOnly<D, 43, &C::GetPictureLen>(),
    BindReadOnly<D, 44, &C::GetPic>(),
    BindMethod<D, 49, &C::GetFPDataBase64>(),
    BindReadOnly<D, 50, &C::GetFullName>(),
    BindMethod<D, 51, &C::getFirstFPDataBase64>(),
    BindMethod<D, 52, &C::getSecondFPDataBase64>(),
    BindReadWrite<D, 59, &C::GetOutDir, &C::SetOutDir>(),
    BindReadOnly<D, 61, &C::GetEnName>(),
    BindReadOnly<D, 62, &C::GetCnName>(),
    BindReadOnly<D, 63, &C::GetPassNum>(),
    BindReadOnly<D, 64, &C::GetVisaTimes>(),
    // Settings and reading
    BindReadWrite<D, 15, &C::GetIsRepeat, &C::SetIsRepeat>(),
    BindReadOnly<D, 60, &C::GetCardType>(),
    BindReadWrite<D, 65, &C::GetReadContentType, &C::SetReadContentType>(),
    BindMethod<D, 12, &C::ListReaderCard>(),
    BindMethod<D, 13, &C::ReadCard>(),
    BindMethod<D, 29, &C::InitComm>(),
    BindMethod<D, 30, &C::InitCommExt>(),
    BindMethod<D, 31, &C::Authenticate>(),
    BindMethod<D, 32, &C::Read_Content>(),
    BindMethod<D, 33, &C::GetBmpPhoto>(),
    BindMethod<D, 34, &C::GetBmpPhotoExt>(),
    BindMethod<D, 36, &C::ReadCardExt>(),
    BindMethod<D, 45, &C::BeginReadCard>(),
    BindMethod<D, 46, &C::StopReadCard>(),
    BindMethod<D, 47, &C::CloseComm>(),
    BindMethod<D, 48, &C::SetTransparentThreshold>(),
    // IC card, voice, photo path and port search
    BindMethod<D, 21, &C::SetVoice>(),
    BindMethod<D, 22, &C::IC_SetDevNum>(),
    BindMethod<D, 23, &C::IC_GetDevNum>(),
    BindMethod<D, 24, &C::IC_GetDevVersion>(),
    BindMethod<D, 25, &C::IC_WriteData>(),
    BindMethod<D, 26, &C::IC_ReadData>(),
    BindMethod<D, 27, &C::IC_GetICSnr>(),
    BindMethod<D, 28, &C::IC_GetIDSnr>(),
    BindMethod<D, 38, &C::IC_ChangeSectorPassword>(),
    BindMethod<D, 53, &C::IC_GetIDDNCode>(),
    BindMethod<D, 54, &C::IC_ReadDataEx>(),
    BindMethod<D, 55, &C::setPhotoPath>(),
    BindMethod<D, 56, &C::IC_WriteDataEx>(),
    BindMethod<D, 57, &C::IC_FindPort>(),
    BindMethod<D, 58, &C::IC_ChangePassword>(),
};

const CLSID kPropPages[] = {brindle::kPropPageClsid};

}  // namespace

const kv::com::OleControlInfo CBrindleCtrl::kControlInfo = {
    &brindle::kControlClsid,
    &brindle::kDispatchIid,
    &brindle::kEventsIid,
    &brindle::kLibId,
    brindle::kLibMajor,
    brindle::kLibMinor,
    kMiscStatus,
    IDS_BRINDLE,
    kPropPages,
    1,
    L"STATIC",
    {brindle::kDispatchMembers, D::kMemberCount, kDispatchMap, sizeof kDispatchMap / sizeof kDispatchMap[0]},
};

CBrindleCtrl::CBrindleCtrl()
    : OleControl(kControlInfo), m_xObjectSafety(this), m_strOutDir(WideFromAnsi(g_strModuleDir.c_str())) {}

CBrindleCtrl::~CBrindleCtrl() {
    // The polling thread uses this object until it ends.
    StopReadCard();
    WaitForStaleThread();
    DestroyControlWindow();
}

void* CBrindleCtrl::QueryOwnInterface(REFIID iid) {
    return IsEqualIID(iid, IID_IObjectSafety) ? static_cast<IObjectSafety*>(&m_xObjectSafety) : nullptr;
}

void CBrindleCtrl::DoPropExchange(kv::com::PropExchange& px) {
    px.ExchangeVersion(kStateVersion);
    OleControl::DoPropExchange(px);
}

void CBrindleCtrl::OnDraw(HDC dc, const RECT& bounds) { DoSuperclassPaint(dc, bounds); }

bool CBrindleCtrl::OnWindowMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
    switch (msg) {
        case OCM_COMMAND:
            *result = 0;
            return true;
        case WM_READCARDINFO:
            *result = OnReadCardInfoMsg(wp, lp);
            return true;
        default:
            return false;
    }
}

// The polling thread reads the handle under the same lock before it posts.
void CBrindleCtrl::StoreWindowHandle(HWND hwnd) {
    SdkLock lock;
    OleControl::StoreWindowHandle(hwnd);
}
