// The scripting interface of the control, member by member: one table that
// both the type library generator and the control's dispatch map read, so
// the two can never disagree on a DISPID, a name or a type.
#ifndef KESTROVA_CONTROL_BRINDLE_MEMBERS_H
#define KESTROVA_CONTROL_BRINDLE_MEMBERS_H

#include <windows.h>
#include <oleauto.h>

#include "framework/dispatch_desc.h"

namespace brindle {

// {A98D0CE6-3DF7-413F-8A33-D9417C7E9663}
inline constexpr GUID kLibId = {0xA98D0CE6, 0x3DF7, 0x413F, {0x8A, 0x33, 0xD9, 0x41, 0x7C, 0x7E, 0x96, 0x63}};
// {468D60EF-7598-4877-907A-DFDC3892BAE0}
inline constexpr GUID kDispatchIid = {
    0x468D60EF, 0x7598, 0x4877, {0x90, 0x7A, 0xDF, 0xDC, 0x38, 0x92, 0xBA, 0xE0}};
// {F1EDB629-A714-4E92-A97A-A9A132A43EF1}
inline constexpr GUID kEventsIid = {
    0xF1EDB629, 0xA714, 0x4E92, {0xA9, 0x7A, 0xA9, 0xA1, 0x32, 0xA4, 0x3E, 0xF1}};
// {10946843-7507-44FE-ACE8-2B3483D179B7}
inline constexpr GUID kControlClsid = {
    0x10946843, 0x7507, 0x44FE, {0xAC, 0xE8, 0x2B, 0x34, 0x83, 0xD1, 0x79, 0xB7}};
// {050D7BF7-D521-4A10-BB33-489CFE82435C}
inline constexpr GUID kPropPageClsid = {
    0x050D7BF7, 0xD521, 0x4A10, {0xBB, 0x33, 0x48, 0x9C, 0xFE, 0x82, 0x43, 0x5C}};

inline constexpr WORD kLibMajor = 1;
inline constexpr WORD kLibMinor = 0;

using kv::com::MemberDesc;
using kv::com::kProperty;
using kv::com::kMethod;
inline constexpr VARTYPE kUlongRef = VT_UI4 | VT_BYREF;

#define KV_P(...) \
    { __VA_ARGS__ }
// Properties first, in DISPID order, then methods in DISPID order: the type
// library lists them in this order.
inline constexpr MemberDesc kDispatchMembers[] = {
    {1, L"Name", kProperty, VT_BSTR, true},
    {2, L"Sex", kProperty, VT_BSTR, true},
    {3, L"Nation", kProperty, VT_BSTR, true},
    {4, L"Born", kProperty, VT_BSTR, true},
    {5, L"Address", kProperty, VT_BSTR, true},
    {6, L"CardNo", kProperty, VT_BSTR, true},
    {7, L"IssuedAt", kProperty, VT_BSTR, true},
    {8, L"EffectedDate", kProperty, VT_BSTR, true},
    {9, L"ExpiredDate", kProperty, VT_BSTR, true},
    {10, L"Picture", kProperty, VT_BSTR, true},
    {11, L"CardReaderId", kProperty, VT_BSTR, true},
    {14, L"SamID", kProperty, VT_BSTR, true},
    {15, L"IsRepeat", kProperty, VT_BOOL, false},
    {37, L"PictureBmp", kProperty, VT_BSTR, true},
    {43, L"PictureLen", kProperty, VT_I4, true},
    {44, L"pic", kProperty, VT_BSTR, true},
    {50, L"FullName", kProperty, VT_BSTR, true},
    {59, L"OutDir", kProperty, VT_BSTR, false},
    {60, L"CardType", kProperty, VT_I4, true},
    {61, L"EnName", kProperty, VT_BSTR, true},
    {62, L"CnName", kProperty, VT_BSTR, true},
    {63, L"PassNum", kProperty, VT_BSTR, true},
    {64, L"VisaTimes", kProperty, VT_I4, true},
    {65, L"ReadContentType", kProperty, VT_I4, false},

    {12, L"ListReaderCard", kMethod, VT_I4},
    {13, L"ReadCard", kMethod, VT_BSTR},
    {16, L"GetBmpBase64", kMethod, VT_BSTR},
    {17, L"ExportJPGCardV", kMethod, VT_I4},
    {18, L"ExportJPGCardH", kMethod, VT_I4},
    {19, L"GetJPGCardVBase64", kMethod, VT_BSTR},
    {20, L"GetJPGCardHBase64", kMethod, VT_BSTR},
    {21, L"SetVoice", kMethod, VT_I4, false, 1, KV_P(VT_I4), KV_P(L"nVoice")},
    {22, L"IC_SetDevNum", kMethod, VT_I4, false, 2, KV_P(VT_I4, VT_BSTR), KV_P(L"iPort", L"strDevNum")},
    {23, L"IC_GetDevNum", kMethod, VT_BSTR, false, 1, KV_P(VT_I4), KV_P(L"iPort")},
    {24, L"IC_GetDevVersion", kMethod, VT_BSTR, false, 1, KV_P(VT_I4), KV_P(L"iPort")},
    {25, L"IC_WriteData", kMethod, VT_I4, false, 7,
     KV_P(VT_I4, VT_I4, VT_I4, VT_I4, VT_BSTR, VT_BSTR, kUlongRef),
     KV_P(L"iPort", L"keyMode", L"nSector", L"idx", L"key", L"data", L"snr")},
    {26, L"IC_ReadData", kMethod, VT_BSTR, false, 6, KV_P(VT_I4, VT_I4, VT_I4, VT_I4, VT_BSTR, kUlongRef),
     KV_P(L"iPort", L"keyMode", L"nSector", L"idx", L"key", L"snr")},
    {27, L"IC_GetICSnr", kMethod, VT_UI4, false, 1, KV_P(VT_I4), KV_P(L"iPort")},
    {28, L"IC_GetIDSnr", kMethod, VT_BSTR, false, 1, KV_P(VT_I4), KV_P(L"iPort")},
    {29, L"InitComm", kMethod, VT_I4, false, 1, KV_P(VT_I4), KV_P(L"nPort")},
    {30, L"InitCommExt", kMethod, VT_I4},
    {31, L"Authenticate", kMethod, VT_I4},
    {32, L"Read_Content", kMethod, VT_I4, false, 1, KV_P(VT_I4), KV_P(L"Active")},
    {33, L"GetBmpPhoto", kMethod, VT_I4, false, 1, KV_P(VT_BSTR), KV_P(L"path")},
    {34, L"GetBmpPhotoExt", kMethod, VT_I4},
    {35, L"GetJpgBase64", kMethod, VT_BSTR},
    {36, L"ReadCardExt", kMethod, VT_I4},
    {38, L"IC_ChangeSectorPassword", kMethod, VT_I4, false, 5, KV_P(VT_I4, VT_I4, VT_I4, VT_BSTR, VT_BSTR),
     KV_P(L"iPort", L"keyMode", L"nSector", L"oldKey", L"newKey")},
    {39, L"ExportJPGCardF", kMethod, VT_I4},
    {40, L"ExportJPGCardB", kMethod, VT_I4},
    {41, L"GetJPGCardFBase64", kMethod, VT_BSTR},
    {42, L"GetJPGCardBBase64", kMethod, VT_BSTR},
    {45, L"BeginReadCard", kMethod, VT_BOOL},
    {46, L"StopReadCard", kMethod, VT_EMPTY},
    {47, L"CloseComm", kMethod, VT_I4},
    {48, L"SetTransparentThreshold", kMethod, VT_EMPTY, false, 3, KV_P(VT_UI1, VT_UI1, VT_UI1),
     KV_P(L"R", L"G", L"B")},
    {49, L"GetFPDataBase64", kMethod, VT_BSTR},
    {51, L"getFirstFPDataBase64", kMethod, VT_BSTR},
    {52, L"getSecondFPDataBase64", kMethod, VT_BSTR},
    {53, L"IC_GetIDDNCode", kMethod, VT_BSTR, false, 1, KV_P(VT_I4), KV_P(L"iPort")},
    {54, L"IC_ReadDataEx", kMethod, VT_BSTR, false, 5, KV_P(VT_I4, VT_I4, VT_I4, VT_I4, VT_BSTR),
     KV_P(L"iPort", L"keyMode", L"nSector", L"idx", L"key")},
    {55, L"setPhotoPath", kMethod, VT_EMPTY, false, 1, KV_P(VT_BSTR), KV_P(L"photoPath")},
    {56, L"IC_WriteDataEx", kMethod, VT_I4, false, 6, KV_P(VT_I4, VT_I4, VT_I4, VT_I4, VT_BSTR, VT_BSTR),
     KV_P(L"iPort", L"keyMode", L"nSector", L"idx", L"key", L"data")},
    {57, L"IC_FindPort", kMethod, VT_I4},
    {58, L"IC_ChangePassword", kMethod, VT_I4, false, 5, KV_P(VT_I4, VT_I4, VT_I4, VT_BSTR, VT_BSTR),
     KV_P(L"iPort", L"keyMode", L"nSector", L"oldKey", L"newKey")},
};

inline constexpr MemberDesc kEventMembers[] = {
    {1, L"OnReadCardInfo", kMethod, VT_EMPTY},
};
#undef KV_P

inline constexpr DISPID kDispidOnReadCardInfo = 1;

}  // namespace brindle

#endif
