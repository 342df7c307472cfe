// Writes the control's type library BrindleLib through ICreateTypeLib2.
// Run at build time under Wine with code page 936: oleaut32 stores help
// strings in the ANSI code page, which is how the library must carry them.
// Usage: brindle_mktlb <output.tlb> [win32|win64]
// The system kind defaults to the generator's own; a 64-bit generator writes
// the i686 control's SYS_WIN32 library on machines that cannot run 32-bit
// programs, and must write the same bytes as the 32-bit one.
#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "brindle_members.h"

namespace {

// These help strings are written into the library. Each property's and each method's help is its
// prefix followed by the member name; the property prefix ends in a space and the method prefix
// does not.
const wchar_t kLibHelp[] = L"Brindle ActiveX 控件模块";
const wchar_t kDispatchHelp[] = L"Brindle Control 的调度接口";
const wchar_t kEventsHelp[] = L"Brindle Control 的事件接口";
const wchar_t kCoclassHelp[] = L"Brindle Control";
const wchar_t kPropertyHelpPrefix[] = L"属性 ";
const wchar_t kMethodHelpPrefix[] = L"方法";

#if defined(_WIN64)
// This is the system kind written when no second argument is given, and it matches the pointer
// width the generator is built for.
const SYSKIND kOwnSysKind = SYS_WIN64;
#else
const SYSKIND kOwnSysKind = SYS_WIN32;
#endif

// Carries the name of the failing step and its HRESULT up to wmain, which prints both and exits
// with 1.
struct Failure {
    const char* what;
    HRESULT hr;
};

// Turns any failed HRESULT into a Failure, so Build and its helpers stop at the first failing step
// and the steps after it never run.
void Check(HRESULT hr, const char* what) {
    if (FAILED(hr)) throw Failure{what, hr};
}

// Releases the held interface once, when it leaves scope, including during unwinding from a
// Failure. p is filled through an out-parameter such as &info.p.
template <class T>
struct Ref {
    T* p = nullptr;
    ~Ref() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
};

// A by-reference parameter is a pointer to its base type in the library.
struct ElemType {
    // A VT_PTR element points at this base type through elem.tdesc.lptdesc, so an ElemType must
    // stay at one address. That is why copying is deleted and AddMethod keeps each one on the
    // heap.
    TYPEDESC pointee{};
    ELEMDESC elem{};
    // For example, VT_BSTR|VT_BYREF becomes VT_PTR to VT_BSTR, VT_EMPTY becomes VT_VOID, and any
    // other type is stored as it is.
    explicit ElemType(VARTYPE vt) {
        if (vt & VT_BYREF) {
            pointee.vt = vt & ~VT_BYREF;
            elem.tdesc.vt = VT_PTR;
            elem.tdesc.lptdesc = &pointee;
        } else {
            elem.tdesc.vt = vt == VT_EMPTY ? VARTYPE(VT_VOID) : vt;
        }
    }
    ElemType(const ElemType&) = delete;
};

// Adds a dispatch method at index, which is the count of methods already added. It then names the
// method and its parameters in one call. When withHelp is set, the method also gets a doc string
// of the method prefix and its name.
void AddMethod(ICreateTypeInfo* info, UINT index, const brindle::MemberDesc& m, bool withHelp) {
    std::vector<std::unique_ptr<ElemType>> params;  // the ELEMDESCs point into them
    std::vector<ELEMDESC> elems;
    for (int i = 0; i < m.paramCount; ++i) {
        params.push_back(std::make_unique<ElemType>(m.paramTypes[i]));
        // Each ELEMDESC is copied, but a by-reference copy still points at its ElemType's pointee.
        // The unique_ptr keeps that pointee at a fixed address while the vector grows, so params
        // must outlive AddFuncDesc.
        elems.push_back(params.back()->elem);
    }
    // The result type goes through the same conversion as the parameters, so a by-reference result
    // becomes VT_PTR and VT_EMPTY becomes void.
    ElemType result(m.type);
    FUNCDESC fd{};
    fd.memid = m.id;
    fd.funckind = FUNC_DISPATCH;
    fd.invkind = INVOKE_FUNC;
    fd.callconv = CC_STDCALL;
    fd.cParams = static_cast<SHORT>(m.paramCount);
    // A method without parameters passes a null parameter array rather than the data pointer of an
    // empty vector.
    fd.lprgelemdescParam = elems.empty() ? nullptr : elems.data();
    fd.elemdescFunc = result.elem;
    Check(info->AddFuncDesc(index, &fd), "AddFuncDesc");

    // SetFuncAndParamNames takes the method name first and then one name per parameter, so names
    // holds paramCount + 1 entries.
    std::vector<LPOLESTR> names{const_cast<LPOLESTR>(m.name)};
    for (int i = 0; i < m.paramCount; ++i) names.push_back(const_cast<LPOLESTR>(m.paramNames[i]));
    Check(info->SetFuncAndParamNames(index, names.data(), static_cast<UINT>(names.size())),
          "SetFuncAndParamNames");
    if (withHelp) {
        std::wstring help = std::wstring(kMethodHelpPrefix) + m.name;
        Check(info->SetFuncDocString(index, const_cast<LPOLESTR>(help.c_str())), "SetFuncDocString");
    }
}

// Adds a dispatch property at index using the member's type as it is, so, unlike a method's types,
// a VT_BYREF property type is not turned into a pointer. Every property gets a doc string made of
// the property prefix and its name.
void AddProperty(ICreateTypeInfo* info, UINT index, const brindle::MemberDesc& m) {
    VARDESC vd{};
    vd.memid = m.id;
    vd.varkind = VAR_DISPATCH;
    vd.elemdescVar.tdesc.vt = m.type;
    Check(info->AddVarDesc(index, &vd), "AddVarDesc");
    Check(info->SetVarName(index, const_cast<LPOLESTR>(m.name)), "SetVarName");
    std::wstring help = std::wstring(kPropertyHelpPrefix) + m.name;
    Check(info->SetVarDocString(index, const_cast<LPOLESTR>(help.c_str())), "SetVarDocString");
}

// Builds a dispinterface that derives from stdole's IDispatch and adds the members in the given
// order. Properties and methods are numbered separately: a list of property, method, property gets
// property indexes 0 and 1 and method index 0. It then lays the interface out and hands back an
// ITypeInfo that the caller releases.
void CreateDispinterface(ICreateTypeLib2* lib, ITypeInfo* dispatch, const wchar_t* name, const GUID& iid,
                         const wchar_t* help, const brindle::MemberDesc* members, size_t count,
                         bool memberHelp, ITypeInfo** created) {
    Ref<ICreateTypeInfo> info;
    Check(lib->CreateTypeInfo(const_cast<LPOLESTR>(name), TKIND_DISPATCH, &info.p), "CreateTypeInfo");
    Check(info->SetGuid(iid), "SetGuid");
    Check(info->SetTypeFlags(TYPEFLAG_FDISPATCHABLE), "SetTypeFlags");
    Check(info->SetDocString(const_cast<LPOLESTR>(help)), "SetDocString");
    Check(info->SetVersion(0, 0), "SetVersion");
    // The IDispatch type info is referenced into this library and becomes implemented type 0,
    // which is the base of the dispinterface.
    HREFTYPE base = 0;
    Check(info->AddRefTypeInfo(dispatch, &base), "AddRefTypeInfo");
    Check(info->AddImplType(0, base), "AddImplType");
    UINT vars = 0, funcs = 0;
    for (size_t i = 0; i < count; ++i) {
        if (members[i].kind == brindle::kProperty)
            AddProperty(info.p, vars++, members[i]);
        else
            AddMethod(info.p, funcs++, members[i], memberHelp);
    }
    // LayOut must follow every member addition. The coclass references the ITypeInfo queried after
    // it.
    Check(info->LayOut(), "LayOut");
    Check(info->QueryInterface(IID_ITypeInfo, reinterpret_cast<void**>(created)), "QueryInterface");
}

// oleaut32 records in each member record of the library the size of the
// member's description in the memory of the process that wrote it (FUNCDESC,
// one ELEMDESC per parameter, PARAMDESCEX per default value; VARDESC and a
// VARIANT per constant). A 64-bit generator writing the SYS_WIN32 library
// turns them into the sizes a 32-bit process records, so that either
// generator writes the same bytes.
struct DescSizes {
    int funcDesc, elemDesc, paramDescEx, varDesc, variant;
};
// These are the byte sizes of FUNCDESC, ELEMDESC, PARAMDESCEX, VARDESC and VARIANT in a 32-bit and
// in a 64-bit process, in DescSizes field order.
const DescSizes kSizes32 = {52, 16, 24, 36, 16};
const DescSizes kSizes64 = {88, 32, 32, 64, 24};

// Reads a little-endian 32-bit value. A read past the end throws, so a file shorter than its own
// offsets claim stops the rewrite. The top byte is widened to unsigned before the 24-bit shift so
// that bytes of 0x80 or more do not shift into an int's sign bit.
int32_t Int32At(const std::vector<unsigned char>& b, size_t at) {
    if (at + 4 > b.size()) throw Failure{"type library layout", E_FAIL};
    return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                static_cast<uint32_t>(b[at + 3]) << 24);
}

// The bounds check here also guards AddInt16At's two writes, because AddInt16At reads the same two
// bytes first.
int16_t Int16At(const std::vector<unsigned char>& b, size_t at) {
    if (at + 2 > b.size()) throw Failure{"type library layout", E_FAIL};
    return static_cast<int16_t>(b[at] | b[at + 1] << 8);
}

// Writes back only the low 16 bits of the sum, little-endian.
void AddInt16At(std::vector<unsigned char>& b, size_t at, int delta) {
    const int v = Int16At(b, at) + delta;
    b[at] = static_cast<unsigned char>(v & 0xFF);
    b[at + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

// Loads the whole saved library and walks every function record and variable record of every type
// info. Each record's stored description size is shifted by the difference between the from and to
// sizes, and then the file is written back in place.
void RewriteDescSizes(const wchar_t* path, const DescSizes& from, const DescSizes& to) {
    std::vector<unsigned char> b;
    FILE* f = _wfopen(path, L"rb");
    if (f == nullptr) throw Failure{"reading the library", E_FAIL};
    for (int c; (c = std::fgetc(f)) != EOF;) b.push_back(static_cast<unsigned char>(c));
    std::fclose(f);

    // Header: 21 INTs, one more with a help DLL; then one offset per type
    // info and 15 segment entries of 16 bytes, the first the type infos.
    const int32_t varflags = Int32At(b, 5 * 4);
    const int32_t typeInfoCount = Int32At(b, 8 * 4);
    // For example, with bit 0x100 of the INT at byte 20 clear and 3 type infos, the segment
    // directory starts at (21 + 3) * 4 = 96. The first INT of its first entry is the offset of the
    // type info records.
    const size_t segDir = (21 + ((varflags & 0x100) ? 1 : 0) + static_cast<size_t>(typeInfoCount)) * 4;
    const size_t typeInfos = static_cast<size_t>(Int32At(b, segDir));
    // Each type info record is 100 bytes. Its INT at +4 is the offset of its member records, and
    // the INT at +24 holds the function count in the low half and the variable count in the high
    // half. A negative offset or zero members leaves nothing to adjust.
    const size_t kTypeInfoSize = 100;
    for (int32_t t = 0; t < typeInfoCount; ++t) {
        const size_t base = typeInfos + static_cast<size_t>(t) * kTypeInfoSize;
        const int32_t memOffset = Int32At(b, base + 4);
        const uint32_t elements = static_cast<uint32_t>(Int32At(b, base + 24));
        const unsigned funcs = elements & 0xFFFF, vars = elements >> 16;
        if (memOffset < 0 || funcs + vars == 0) continue;
        // Member records begin 4 bytes past memOffset, functions first and then variables. Each
        // record's low 16 bits hold its own size, which steps rec to the next record; a size under
        // 16 stops the rewrite as a bad layout.
        size_t rec = static_cast<size_t>(memOffset) + 4;
        for (unsigned i = 0; i < funcs + vars; ++i) {
            const size_t size = static_cast<uint32_t>(Int32At(b, rec)) & 0xFFFF;
            if (size < 16) throw Failure{"type library layout", E_FAIL};
            if (i < funcs) {
                const int params = Int16At(b, rec + 20);
                int defaults = 0;
                if (Int32At(b, rec + 16) & 0x1000) {
                    // Default values: one INT per parameter just before the
                    // 12-byte parameter records at the end of the record.
                    const size_t values =
                        rec + size - static_cast<size_t>(params) * 12 - static_cast<size_t>(params) * 4;
                    // A default slot holding -1 carries no value, so only the other slots count
                    // toward the PARAMDESCEX difference.
                    for (int p = 0; p < params; ++p)
                        defaults += Int32At(b, values + static_cast<size_t>(p) * 4) != -1;
                }
                // For example, a 64-bit generator writing SYS_WIN32 changes a method with 2
                // parameters and 1 default value by (52 - 88) + 2 * (16 - 32) + 1 * (24 - 32) =
                // -76.
                AddInt16At(b, rec + 14,
                           (to.funcDesc - from.funcDesc) + params * (to.elemDesc - from.elemDesc) +
                               defaults * (to.paramDescEx - from.paramDescEx));
            } else {
                // A VAR_CONST record also accounts for a VARIANT, so it changes by (36 - 64) + (16
                // - 24) = -36, against -28 for any other variable.
                const bool constant = Int16At(b, rec + 12) == VAR_CONST;
                AddInt16At(b, rec + 14,
                           (to.varDesc - from.varDesc) + (constant ? to.variant - from.variant : 0));
            }
            rec += size;
        }
    }

    // The file is reopened only after every record has been adjusted, so a layout Failure leaves
    // the library exactly as SaveAllChanges wrote it.
    f = _wfopen(path, L"wb");
    if (f == nullptr || std::fwrite(b.data(), 1, b.size(), f) != b.size())
        throw Failure{"writing the library", E_FAIL};
    std::fclose(f);
}

// Both dispinterfaces must be laid out before the coclass references them. The file exists on disk
// only after SaveAllChanges, which is why the size rewrite comes last.
void Build(const wchar_t* path, SYSKIND sysKind) {
    Ref<ITypeLib> stdole;
    // stdole2 version 2.0 must be registered, because it supplies the IDispatch type info that
    // both dispinterfaces derive from.
    Check(LoadRegTypeLib(IID_StdOle, 2, 0, 0, &stdole.p), "LoadRegTypeLib(stdole2)");
    Ref<ITypeInfo> dispatch;
    Check(stdole->GetTypeInfoOfGuid(IID_IDispatch, &dispatch.p), "GetTypeInfoOfGuid(IDispatch)");

    Ref<ICreateTypeLib2> lib;
    Check(CreateTypeLib2(sysKind, path, &lib.p), "CreateTypeLib2");
    Check(lib->SetName(const_cast<LPOLESTR>(L"BrindleLib")), "SetName");
    Check(lib->SetGuid(brindle::kLibId), "SetGuid");
    Check(lib->SetVersion(brindle::kLibMajor, brindle::kLibMinor), "SetVersion");
    Check(lib->SetLcid(0), "SetLcid");
    Check(lib->SetLibFlags(LIBFLAG_FCONTROL), "SetLibFlags");
    Check(lib->SetDocString(const_cast<LPOLESTR>(kLibHelp)), "SetDocString");
    Check(lib->SetHelpFileName(const_cast<LPOLESTR>(L"Brindle.hlp")), "SetHelpFileName");

    Ref<ITypeInfo> control, events;
    // Only the dispatch interface's methods get doc strings; the event methods are added without
    // them.
    CreateDispinterface(lib.p, dispatch.p, L"_DBrindle", brindle::kDispatchIid, kDispatchHelp,
                        brindle::kDispatchMembers, kv::com::CountOf(brindle::kDispatchMembers), true,
                        &control.p);
    CreateDispinterface(lib.p, dispatch.p, L"_DBrindleEvents", brindle::kEventsIid, kEventsHelp,
                        brindle::kEventMembers, kv::com::CountOf(brindle::kEventMembers), false, &events.p);

    Ref<ICreateTypeInfo> coclass;
    Check(lib->CreateTypeInfo(const_cast<LPOLESTR>(L"Brindle"), TKIND_COCLASS, &coclass.p), "CreateTypeInfo");
    Check(coclass->SetGuid(brindle::kControlClsid), "SetGuid");
    Check(coclass->SetTypeFlags(TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL), "SetTypeFlags");
    Check(coclass->SetDocString(const_cast<LPOLESTR>(kCoclassHelp)), "SetDocString");
    Check(coclass->SetVersion(0, 0), "SetVersion");
    HREFTYPE ref = 0;
    Check(coclass->AddRefTypeInfo(control.p, &ref), "AddRefTypeInfo");
    Check(coclass->AddImplType(0, ref), "AddImplType");
    // The dispatch interface is the default incoming interface, and the events interface at index
    // 1 is the default source.
    Check(coclass->SetImplTypeFlags(0, IMPLTYPEFLAG_FDEFAULT), "SetImplTypeFlags");
    Check(coclass->AddRefTypeInfo(events.p, &ref), "AddRefTypeInfo");
    Check(coclass->AddImplType(1, ref), "AddImplType");
    Check(coclass->SetImplTypeFlags(1, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE), "SetImplTypeFlags");
    // oleaut32 marks a coclass dispatchable when its default interface is;
    // the coclass carries only its own two flags.
    Check(coclass->SetTypeFlags(TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL), "SetTypeFlags");
    Check(coclass->LayOut(), "LayOut");

    Check(lib->SaveAllChanges(), "SaveAllChanges");
    // Only a 64-bit generator writing SYS_WIN32 rewrites the sizes. A 32-bit generator already
    // records 32-bit sizes, and a SYS_WIN64 library keeps the 64-bit ones.
    if (sysKind == SYS_WIN32 && sizeof(void*) == 8) RewriteDescSizes(path, kSizes64, kSizes32);
}

}  // namespace

// Accepts a path, optionally followed by win32 or win64. Any other argument count, or an unknown
// third argument, prints the usage and returns 2. Failure of CoInitialize or of any build step
// returns 1.
int wmain(int argc, wchar_t** argv) {
    SYSKIND sysKind = kOwnSysKind;
    if (argc == 3 && std::wcscmp(argv[2], L"win32") == 0) {
        sysKind = SYS_WIN32;
    } else if (argc == 3 && std::wcscmp(argv[2], L"win64") == 0) {
        sysKind = SYS_WIN64;
    } else if (argc != 2) {
        std::fprintf(stderr, "usage: brindle_mktlb <output.tlb> [win32|win64]\n");
        return 2;
    }
    if (FAILED(CoInitialize(nullptr))) return 1;
    int rc = 0;
    try {
        // A Failure unwinds through Build, and its Refs release their interfaces before
        // CoUninitialize runs.
        Build(argv[1], sysKind);
    } catch (const Failure& f) {
        std::fprintf(stderr, "brindle_mktlb: %s failed: 0x%08lX\n", f.what, static_cast<unsigned long>(f.hr));
        rc = 1;
    }
    CoUninitialize();
    return rc;
}
