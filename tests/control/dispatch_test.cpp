// The registered control as a container and a script see it: creation by
// ProgID, names, refused writes, script safety, type information, saved
// state and the property page.
#include <gtest/gtest.h>

#include <objbase.h>
#include <objsafe.h>
#include <ocidl.h>
#include <olectl.h>

#include <string>
#include <vector>

#include "control_test_util.h"

namespace ctltest {
namespace {

// Owns one COM reference and releases it on destruction. Out lends the pointer's address to a call
// that stores an AddRef'd interface, so it is used only while p is still null.
template <class T>
struct Ptr {
    T* p = nullptr;
    ~Ptr() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
    void** Out() { return reinterpret_cast<void**>(&p); }
};

// Unlike the shared fixture, this one creates the control through its ProgID. Each test therefore
// first checks that registration maps the ProgID to kControlClsid. The Ptr member releases the
// control.
class ControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetSimulator({});
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(kProgId, &clsid), S_OK);
        ASSERT_TRUE(IsEqualCLSID(clsid, kControlClsid));
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, control.Out()), S_OK);
    }
    Ptr<IDispatch> control;
};

// Looks up one name with LCID 0; any result other than S_OK becomes DISPID_UNKNOWN.
DISPID IdOf(IDispatch* d, const wchar_t* name) {
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    return d->GetIDsOfNames(IID_NULL, names, 1, 0, &id) == S_OK ? id : DISPID_UNKNOWN;
}

// Lookup ignores case: 'readcard' and 'ReadCard' both resolve to 13, and an unknown name resolves
// to DISPID_UNKNOWN.
TEST_F(ControlTest, NamesAreFoundWithoutRegardToCase) {
    const struct {
        const wchar_t* name;
        DISPID id;
    } cases[] = {{L"name", 1},
                 {L"NAME", 1},
                 {L"readcard", 13},
                 {L"ReadCard", 13},
                 {L"isrepeat", 15},
                 {L"BEGINREADCARD", 45},
                 {L"readcontenttype", 65},
                 {L"ic_readdataex", 54},
                 {L"NoSuchMember", DISPID_UNKNOWN}};
    for (const auto& c : cases) EXPECT_EQ(IdOf(control.p, c.name), c.id) << c.name;

    VARIANT byName, byId;
    VariantInit(&byName);
    VariantInit(&byId);
    // The DISPID found by name reads the same property value as the number 15 does.
    ASSERT_EQ(GetProp(control.p, IdOf(control.p, L"isrepeat"), &byName), S_OK);
    ASSERT_EQ(GetProp(control.p, 15, &byId), S_OK);
    EXPECT_EQ(byName.vt, VT_BOOL);
    EXPECT_EQ(byName.boolVal, byId.boolVal);
}

TEST_F(ControlTest, WritesToReadOnlyPropertiesAreRefusedAndOthersTakeEffect) {
    // Each read-only DISPID refuses the write through DISP_E_EXCEPTION carrying
    // CTL_E_SETNOTSUPPORTED and no description text; SysStringLen counts a null BSTR as 0.
    for (DISPID id : {1, 60, 44, 10, 64}) {
        EXCEPINFO excep{};
        EXPECT_EQ(PutProp(control.p, id, Long(7), &excep), DISP_E_EXCEPTION) << id;
        EXPECT_EQ(excep.scode, CTL_E_SETNOTSUPPORTED) << id;
        EXPECT_EQ(SysStringLen(excep.bstrDescription), 0u) << id;
    }
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(GetProp(control.p, 60, &v), S_OK);
    EXPECT_EQ(v.lVal, 0) << "CardType changed by a refused write";

    // DISPID 15 is writable: the false written is read back.
    ASSERT_EQ(PutProp(control.p, 15, Bool(false)), S_OK);
    ASSERT_EQ(GetProp(control.p, 15, &v), S_OK);
    EXPECT_EQ(v.boolVal, VARIANT_FALSE);

    // ReadContentType keeps 1, 2 and 3 and reads anything else as 1.
    const struct { long written, read; } kinds[] = {{2, 2}, {3, 3}, {1, 1}, {0, 1}, {4, 1}, {-2, 1}};
    // For example, a write of 4 reads back as 1, while 2 stays 2.
    for (const auto& k : kinds) {
        ASSERT_EQ(PutProp(control.p, 65, Long(k.written)), S_OK);
        ASSERT_EQ(GetProp(control.p, 65, &v), S_OK);
        EXPECT_EQ(v.lVal, k.read) << k.written;
    }
}

TEST_F(ControlTest, CallsThatDoNotFitTheInterfaceAreRefused) {
    VARIANT out;
    VariantInit(&out);
    // An unknown DISPID, a missing argument to 29, text that cannot become its number and an extra
    // argument to 57 are each refused by the dispatch layer with its own error.
    EXPECT_EQ(CallMethod(control.p, 99, &out), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(CallMethod(control.p, 29, &out), DISP_E_BADPARAMCOUNT);  // InitComm(nPort)
    VARIANT text;
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(L"not a number");
    EXPECT_EQ(CallMethod(control.p, 29, &out, {text}), DISP_E_TYPEMISMATCH);
    SysFreeString(text.bstrVal);
    EXPECT_EQ(CallMethod(control.p, 57, &out, {Long(1)}), DISP_E_BADPARAMCOUNT);  // IC_FindPort()
}

TEST_F(ControlTest, BeginReadCardAnswersTheAutomationTrueValue) {
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(CallMethod(control.p, 45, &v), S_OK);
    EXPECT_EQ(v.vt, VT_BOOL);
    EXPECT_EQ(v.boolVal, VARIANT_TRUE);  // -1, not 1
    // DISPID 46 is called without a result VARIANT, which Invoke allows.
    ASSERT_EQ(CallMethod(control.p, 46, nullptr), S_OK);
}

TEST_F(ControlTest, SafetyOptions) {
    Ptr<IObjectSafety> safety;
    ASSERT_EQ(control->QueryInterface(IID_IObjectSafety, safety.Out()), S_OK);
    // An IID the cases treat as one the control does not offer.
    const IID kLacking = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

    const struct {
        const IID* iid;
        HRESULT hr;
        DWORD enabled;
    } gets[] = {{&IID_IDispatch, S_OK, 1},           {&IID_IPersistStreamInit, S_OK, 2},
                {&IID_IPersistPropertyBag, S_OK, 2}, {&IID_IPersistStorage, S_OK, 2},
                {&IID_IPersistMemory, S_OK, 2},      {&IID_IUnknown, E_NOINTERFACE, 0},
                {&IID_IOleObject, E_NOINTERFACE, 0}, {&kLacking, E_NOINTERFACE, 0}};
    // Every query reports 3 as the supported options: INTERFACESAFE_FOR_UNTRUSTED_CALLER (1) and
    // INTERFACESAFE_FOR_UNTRUSTED_DATA (2). IDispatch has the caller option enabled and the
    // persistence interfaces the data option. Any other IID answers E_NOINTERFACE with nothing
    // enabled.
    for (size_t i = 0; i < sizeof gets / sizeof gets[0]; ++i) {
        DWORD supported = 99, enabled = 99;
        EXPECT_EQ(safety->GetInterfaceSafetyOptions(*gets[i].iid, &supported, &enabled), gets[i].hr) << i;
        EXPECT_EQ(supported, 3u) << i;
        EXPECT_EQ(enabled, gets[i].enabled) << i;
    }
    DWORD untouched = 99;
    // A null out pointer gives E_POINTER without the other one being written.
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, nullptr, &untouched), E_POINTER);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &untouched, nullptr), E_POINTER);
    EXPECT_EQ(untouched, 99u);

    const struct {
        const IID* iid;
        DWORD mask, enabled;
        HRESULT hr;
    } sets[] = {{&IID_IDispatch, 1, 1, S_OK},          {&IID_IPersistPropertyBag, 2, 2, S_OK},
                {&IID_IPersistStreamInit, 2, 2, S_OK}, {&kLacking, 0, 0, S_OK},
                {&IID_IDispatch, 0, 0, S_OK},          {&IID_IDispatch, 1, 0, E_FAIL},
                {&IID_IDispatch, 3, 3, E_FAIL},        {&IID_IPersistMemory, 1, 1, E_FAIL},
                {&IID_IDispatch, 0, 1, E_FAIL},        {&kLacking, 1, 1, E_FAIL},
                {&IID_IOleObject, 1, 1, E_FAIL}};
    // A set succeeds when it enables exactly the option already enabled for that interface, or
    // when the mask is 0 with nothing enabled, even for an unknown IID. Clearing that option (mask
    // 1, enabled 0), asking for an option the interface lacks, or enabled bits outside the mask
    // give E_FAIL.
    for (size_t i = 0; i < sizeof sets / sizeof sets[0]; ++i)
        EXPECT_EQ(safety->SetInterfaceSafetyOptions(*sets[i].iid, sets[i].mask, sets[i].enabled), sets[i].hr)
            << i;
}

// Help string of a member, or of the type itself for MEMBERID_NIL; a failed lookup or a null
// string gives empty text.
std::wstring Doc(ITypeInfo* info, MEMBERID id) {
    BSTR doc = nullptr;
    info->GetDocumentation(id, nullptr, &doc, nullptr, nullptr);
    std::wstring text = doc ? doc : L"";
    SysFreeString(doc);
    return text;
}

// Name of a member, or of the type itself for MEMBERID_NIL; empty when there is none.
std::wstring NameOf(ITypeInfo* info, MEMBERID id) {
    BSTR name = nullptr;
    info->GetDocumentation(id, &name, nullptr, nullptr, nullptr);
    std::wstring text = name ? name : L"";
    SysFreeString(name);
    return text;
}

TEST_F(ControlTest, RegisteredTypeLibraryReadsBackAsDeclared) {
    Ptr<ITypeLib> lib;
    // Loads the library registered for version 1.0, LCID 0, which LoadRegTypeLib finds through the
    // registry.
    ASSERT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0, reinterpret_cast<ITypeLib**>(lib.Out())), S_OK);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    EXPECT_EQ(attr->lcid, 0u);
    // oleaut32 adds "has a disk image" to what the library carries.
    EXPECT_EQ(attr->wLibFlags & ~LIBFLAG_FHASDISKIMAGE, LIBFLAG_FCONTROL);
#if defined(_WIN64)
    EXPECT_EQ(attr->syskind, SYS_WIN64);
#else
    EXPECT_EQ(attr->syskind, SYS_WIN32);
#endif
    lib->ReleaseTLibAttr(attr);

    BSTR name = nullptr, doc = nullptr, help = nullptr;
    // Index -1 asks for the documentation of the library itself rather than of one of its types.
    ASSERT_EQ(lib->GetDocumentation(-1, &name, &doc, nullptr, &help), S_OK);
    EXPECT_STREQ(name, L"BrindleLib");
    EXPECT_STREQ(doc, L"Brindle ActiveX 控件模块");
    EXPECT_NE(std::wstring(help ? help : L"").find(L"Brindle.hlp"), std::wstring::npos);
    SysFreeString(name);
    SysFreeString(doc);
    SysFreeString(help);

    // Three types in this order: the dispatch interface with 24 properties, the event interface
    // and the creatable control class, all at major version 0.
    ASSERT_EQ(lib->GetTypeInfoCount(), 3u);
    const struct {
        const GUID* guid;
        const wchar_t* name;
        TYPEKIND kind;
        WORD flags;
        const wchar_t* doc;
        WORD vars;
    } types[] = {{&kDispatchIid, L"_DBrindle", TKIND_DISPATCH, TYPEFLAG_FDISPATCHABLE,
                  L"Brindle Control 的调度接口", 24},
                 {&kEventsIid, L"_DBrindleEvents", TKIND_DISPATCH, TYPEFLAG_FDISPATCHABLE,
                  L"Brindle Control 的事件接口", 0},
                 {&kControlClsid, L"Brindle", TKIND_COCLASS, TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL,
                  L"Brindle Control", 0}};
    for (UINT i = 0; i < 3; ++i) {
        Ptr<ITypeInfo> info;
        ASSERT_EQ(lib->GetTypeInfo(i, reinterpret_cast<ITypeInfo**>(info.Out())), S_OK);
        TYPEATTR* ta = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&ta), S_OK);
        EXPECT_TRUE(IsEqualGUID(ta->guid, *types[i].guid)) << i;
        EXPECT_EQ(ta->typekind, types[i].kind) << i;
        EXPECT_EQ(ta->wTypeFlags, types[i].flags) << i;
        EXPECT_EQ(ta->cVars, types[i].vars) << i;
        EXPECT_EQ(ta->wMajorVerNum, 0) << i;
        EXPECT_EQ(NameOf(info.p, MEMBERID_NIL), types[i].name);
        EXPECT_EQ(Doc(info.p, MEMBERID_NIL), types[i].doc);
        info->ReleaseTypeAttr(ta);
    }

    // Members of _DBrindle: properties, then methods, each in DISPID order,
    // DISPIDs 1 to 65 without a gap, help strings from their names.
    Ptr<ITypeInfo> members;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(kDispatchIid, reinterpret_cast<ITypeInfo**>(members.Out())), S_OK);
    // Indexed by DISPID 1 to 65, with slot 0 unused; properties and methods together must mark
    // each of them by the end of both loops.
    bool seen[66] = {};
    MEMBERID last = 0;
    for (UINT i = 0; i < 24; ++i) {
        VARDESC* vd = nullptr;
        ASSERT_EQ(members->GetVarDesc(i, &vd), S_OK);
        // Strictly rising DISPIDs show the properties are listed in DISPID order.
        EXPECT_GT(vd->memid, last);
        last = vd->memid;
        if (vd->memid >= 1 && vd->memid <= 65) seen[vd->memid] = true;
        // A property's help string is a fixed prefix and a space, followed by the property's name.
        EXPECT_EQ(Doc(members.p, vd->memid), L"属性 " + NameOf(members.p, vd->memid));
        members->ReleaseVarDesc(vd);
    }
    // oleaut32 lists a dispinterface's IDispatch methods before its own.
    last = 0;
    UINT methods = 0;
    TYPEATTR* ta = nullptr;
    ASSERT_EQ(members->GetTypeAttr(&ta), S_OK);
    const UINT funcs = ta->cFuncs;
    members->ReleaseTypeAttr(ta);
    for (UINT i = 0; i < funcs; ++i) {
        FUNCDESC* fd = nullptr;
        ASSERT_EQ(members->GetFuncDesc(i, &fd), S_OK);
        // DISPIDs from 0x60000000 up belong to the IUnknown and IDispatch methods oleaut32 adds,
        // so only the control's own methods are counted.
        if (fd->memid >= 0x60000000) {
            members->ReleaseFuncDesc(fd);
            continue;
        }
        ++methods;
        EXPECT_GT(fd->memid, last);
        last = fd->memid;
        if (fd->memid >= 1 && fd->memid <= 65) seen[fd->memid] = true;
        EXPECT_EQ(fd->funckind, FUNC_DISPATCH);
        // Method help strings use a different prefix, with no space before the name.
        EXPECT_EQ(Doc(members.p, fd->memid), L"方法" + NameOf(members.p, fd->memid));
        if (fd->memid == 25) {  // IC_WriteData(..., unsigned long* snr)
            ASSERT_EQ(fd->cParams, 7);
            EXPECT_EQ(fd->lprgelemdescParam[6].tdesc.vt, VT_PTR);
            EXPECT_EQ(fd->lprgelemdescParam[6].tdesc.lptdesc->vt, VT_UI4);
        }
        members->ReleaseFuncDesc(fd);
    }
    // The 41 methods and the 24 properties together fill DISPIDs 1 to 65.
    EXPECT_EQ(methods, 41u);
    for (int id = 1; id <= 65; ++id) EXPECT_TRUE(seen[id]) << id;

    Ptr<ITypeInfo> events;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(kEventsIid, reinterpret_cast<ITypeInfo**>(events.Out())), S_OK);
    ASSERT_EQ(events->GetTypeAttr(&ta), S_OK);
    const UINT eventFuncs = ta->cFuncs;
    events->ReleaseTypeAttr(ta);
    std::vector<std::wstring> ownEvents;
    for (UINT i = 0; i < eventFuncs; ++i) {
        FUNCDESC* fd = nullptr;
        ASSERT_EQ(events->GetFuncDesc(i, &fd), S_OK);
        // Skips the added IUnknown and IDispatch entries as above; each event of the control's own
        // is recorded as name/DISPID/parameter count/help string.
        if (fd->memid < 0x60000000) {
            ownEvents.push_back(NameOf(events.p, fd->memid) + L"/" + std::to_wstring(fd->memid) + L"/" +
                                std::to_wstring(fd->cParams) + L"/" + Doc(events.p, fd->memid));
        }
        events->ReleaseFuncDesc(fd);
    }
    // A single event, OnReadCardInfo, at DISPID 1, with no parameters and no help string.
    EXPECT_EQ(ownEvents, std::vector<std::wstring>{L"OnReadCardInfo/1/0/"});

    Ptr<ITypeInfo> coclass;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(kControlClsid, reinterpret_cast<ITypeInfo**>(coclass.Out())), S_OK);
    INT implFlags = 0;
    // Implemented type 0 is the default dispatch interface, and type 1 the default source, which
    // is the event interface.
    ASSERT_EQ(coclass->GetImplTypeFlags(0, &implFlags), S_OK);
    EXPECT_EQ(implFlags, IMPLTYPEFLAG_FDEFAULT);
    ASSERT_EQ(coclass->GetImplTypeFlags(1, &implFlags), S_OK);
    EXPECT_EQ(implFlags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);

    // The control hands out the same information.
    Ptr<ITypeInfo> fromControl;
    // Type info index 0 taken from the control itself is the _DBrindle dispatch interface.
    ASSERT_EQ(control->GetTypeInfo(0, 0, reinterpret_cast<ITypeInfo**>(fromControl.Out())), S_OK);
    EXPECT_EQ(NameOf(fromControl.p, MEMBERID_NIL), L"_DBrindle");
    Ptr<IProvideClassInfo2> classInfo;
    ASSERT_EQ(control->QueryInterface(IID_IProvideClassInfo2, classInfo.Out()), S_OK);
    Ptr<ITypeInfo> cls;
    ASSERT_EQ(classInfo->GetClassInfo(reinterpret_cast<ITypeInfo**>(cls.Out())), S_OK);
    EXPECT_EQ(NameOf(cls.p, MEMBERID_NIL), L"Brindle");
    GUID source{};
    // The default source IID tells a container which interface to connect for events.
    ASSERT_EQ(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_TRUE(IsEqualGUID(source, kEventsIid));
}

// A saved control holds the version and its extent; a control loaded from it
// starts with the initial settings again.
TEST_F(ControlTest, SavedStateRestoresNoSetting) {
    // Both writes move settings away from their initial values and mark the control dirty.
    ASSERT_EQ(PutProp(control.p, 15, Bool(false)), S_OK);
    ASSERT_EQ(PutProp(control.p, 65, Long(3)), S_OK);
    Ptr<IPersistStreamInit> persist;
    ASSERT_EQ(control->QueryInterface(IID_IPersistStreamInit, persist.Out()), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_OK);
    Ptr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, reinterpret_cast<IStream**>(stream.Out())), S_OK);
    // Passing TRUE as fClearDirty makes Save reset the dirty flag, which is checked next.
    ASSERT_EQ(persist->Save(stream.p, TRUE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);

    HGLOBAL block = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(stream.p, &block), S_OK);
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    // 12 bytes are three LONGs: the version word, then the extent's width and height.
    ASSERT_EQ(stat.cbSize.QuadPart, 12u);
    const auto* saved = static_cast<const LONG*>(GlobalLock(block));
    EXPECT_EQ(saved[0], 0x00010000);
    SIZEL extent{};
    Ptr<IOleObject> ole;
    ASSERT_EQ(control->QueryInterface(IID_IOleObject, ole.Out()), S_OK);
    ole->GetExtent(DVASPECT_CONTENT, &extent);
    EXPECT_EQ(saved[1], extent.cx);
    EXPECT_EQ(saved[2], extent.cy);
    GlobalUnlock(block);

    Ptr<IDispatch> fresh;
    ASSERT_EQ(CoCreateInstance(kControlClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, fresh.Out()),
              S_OK);
    Ptr<IPersistStreamInit> load;
    ASSERT_EQ(fresh->QueryInterface(IID_IPersistStreamInit, load.Out()), S_OK);
    LARGE_INTEGER start{};
    // Save left the stream position at its end; Load must read from the start.
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(load->Load(stream.p), S_OK);
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(GetProp(fresh.p, 15, &v), S_OK);
    // The loaded control shows the initial values again, TRUE for 15 and 1 for 65, not the values
    // written before the save.
    EXPECT_EQ(v.boolVal, VARIANT_TRUE);
    ASSERT_EQ(GetProp(fresh.p, 65, &v), S_OK);
    EXPECT_EQ(v.lVal, 1);
}

TEST_F(ControlTest, PropertyPageShowsItsDialog) {
    Ptr<ISpecifyPropertyPages> specify;
    ASSERT_EQ(control->QueryInterface(IID_ISpecifyPropertyPages, specify.Out()), S_OK);
    CAUUID pages{};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    // Exactly one page is listed; the CAUUID array is the caller's to free with CoTaskMemFree.
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_TRUE(IsEqualGUID(pages.pElems[0], kPageClsid));
    CoTaskMemFree(pages.pElems);

    Ptr<IPropertyPage> page;
    ASSERT_EQ(CoCreateInstance(kPageClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, page.Out()),
              S_OK);
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_STREQ(info.pszTitle, L"常规");
    EXPECT_GT(info.size.cx, 0);
    CoTaskMemFree(info.pszTitle);

    // HWND_MESSAGE as the parent makes the frame a message-only window, so the page never appears
    // on screen.
    HWND frame =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 500, 200, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(frame, nullptr);
    IUnknown* objects[] = {control.p};
    ASSERT_EQ(page->SetObjects(1, objects), S_OK);
    RECT r{0, 0, 400, 100};
    ASSERT_EQ(page->Activate(frame, &r, FALSE), S_OK);
    // Activate creates the page's dialog as the frame's first child; the dialog's first child is
    // the static text whose caption is checked.
    HWND dialog = GetWindow(frame, GW_CHILD);
    ASSERT_NE(dialog, nullptr);
    wchar_t text[128] = {};
    GetWindowTextW(GetWindow(dialog, GW_CHILD), text, 128);
    EXPECT_STREQ(text, L"TODO: 将用于操作 Brindle Control 的属性的控件放置在此对话框上。");
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    // Deactivate destroys the dialog, and SetObjects(0, nullptr) releases the control, both before
    // the frame is destroyed.
    EXPECT_EQ(page->Deactivate(), S_OK);
    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
    DestroyWindow(frame);
}

}  // namespace
}  // namespace ctltest
