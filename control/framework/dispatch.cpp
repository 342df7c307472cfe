#include "framework/dispatch.h"

#include <new>

namespace kv::com {

namespace {

// Member names compare without regard to case under English (United States).
const LCID kNameLocale = MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT);

const DispBinding* FindBinding(const DispatchTable& table, DISPID id) {
    for (std::size_t i = 0; i < table.bindingCount; ++i)
        if (table.bindings[i].id == id) return &table.bindings[i];
    return nullptr;
}

// Automation exception with no description: the caller's script sees code.
HRESULT Raise(EXCEPINFO* excep, HRESULT code) {
    if (!excep) return code;
    *excep = EXCEPINFO{};
    excep->scode = code;
    return DISP_E_EXCEPTION;
}

// A converted by-reference value as the caller's VARIANT gets it back: VBScript
// has no unsigned 32-bit type, so an unsigned value goes back as a Long where it
// fits, else as a Double (exact for every 32-bit value).
HRESULT ScriptValue(VARIANT* out, VARIANT& held) {
    if (held.vt != VT_UI4) return VariantCopy(out, &held);
    if (held.ulVal <= 0x7FFFFFFFUL) {
        out->vt = VT_I4;
        out->lVal = static_cast<LONG>(held.ulVal);
    } else {
        out->vt = VT_R8;
        out->dblVal = static_cast<double>(held.ulVal);
    }
    return S_OK;
}

// The converted arguments of one call, cleared whatever way the call ends.
struct Arguments {
    VARIANT value[kMaxDispParams];
    VARIANT holder[kMaxDispParams];          // by-value stand-ins for by-reference parameters
    VARIANT* giveBack[kMaxDispParams] = {};  // the caller's VARIANT that gets the stand-in after the call
    bool borrowed[kMaxDispParams] = {};      // the caller's own text, not ours to free
    Arguments() {
        for (int i = 0; i < kMaxDispParams; ++i) {
            VariantInit(&value[i]);
            VariantInit(&holder[i]);
        }
    }
    ~Arguments() {
        for (int i = 0; i < kMaxDispParams; ++i) {
            if (!(value[i].vt & VT_BYREF) && !borrowed[i]) VariantClear(&value[i]);
            VariantClear(&holder[i]);
        }
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;

    // A by-reference parameter takes the caller's own value where it has the
    // declared type (also inside a VARIANT by reference); otherwise a converted
    // copy. A VARIANT by reference (a VBScript variable) gets the copy back
    // after the call; a by-value argument (JScript) does not.
    HRESULT Convert(int i, VARIANT* src, VARTYPE want) {
        // A text goes to the handler as the caller's own string, so that a
        // null string stays null (a copy would make it empty).
        if (want == VT_BSTR && (src->vt == VT_BSTR || src->vt == (VT_BSTR | VT_BYREF))) {
            value[i].vt = VT_BSTR;
            value[i].bstrVal = src->vt == VT_BSTR ? src->bstrVal : src->pbstrVal ? *src->pbstrVal : nullptr;
            borrowed[i] = true;
            return S_OK;
        }
        // A reference to nothing converts to nothing; the handler would write through it.
        if ((src->vt & VT_BYREF) && !src->byref) return E_POINTER;
        if (!(want & VT_BYREF)) return VariantChangeType(&value[i], src, 0, want);
        const VARTYPE base = want & ~VT_BYREF;
        value[i].vt = want;
        if (src->vt == want) {
            value[i].byref = src->byref;
            return S_OK;
        }
        if (src->vt == (VT_VARIANT | VT_BYREF) && src->pvarVal->vt == base) {
            value[i].byref = &src->pvarVal->lVal;
            return S_OK;
        }
        HRESULT hr = VariantChangeType(&holder[i], src, 0, base);
        value[i].byref = &holder[i].lVal;
        if (src->vt == (VT_VARIANT | VT_BYREF)) giveBack[i] = src->pvarVal;
        return hr;
    }

    // After a handler ran: the stand-ins into the caller's VARIANTs, whose old
    // content (a text, an object) is released first.
    void GiveBack() {
        for (int i = 0; i < kMaxDispParams; ++i) {
            if (giveBack[i] && SUCCEEDED(VariantClear(giveBack[i]))) ScriptValue(giveBack[i], holder[i]);
        }
    }
};

HRESULT Call(DispThunk thunk, void* self, VARIANT* args, VARIANT* result) {
    try {
        return thunk(self, args, result);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

bool OnlyPropertyPutNamed(const DISPPARAMS* params) {
    return params->cNamedArgs == 0 ||
           (params->cNamedArgs == 1 && params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT);
}

}  // namespace

HRESULT DispatchGetIDsOfNames(const DispatchTable& table, LPOLESTR* names, UINT count, DISPID* ids) {
    if (!names || !ids) return E_POINTER;
    if (count == 0) return S_OK;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    for (std::size_t m = 0; m < table.memberCount; ++m) {
        if (names[0] && CompareStringW(kNameLocale, NORM_IGNORECASE, names[0], -1, table.members[m].name,
                                       -1) == CSTR_EQUAL) {
            ids[0] = table.members[m].id;
            break;
        }
    }
    // Named arguments are not supported, so parameter names never resolve.
    return ids[0] != DISPID_UNKNOWN && count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
}

HRESULT DispatchInvoke(void* self, const DispatchTable& table, DISPID id, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
    const MemberDesc* d = FindMember(table.members, table.memberCount, id);
    if (!d) return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none{};
    if (!params) params = &none;
    if (result) VariantInit(result);
    const DispBinding* b = FindBinding(table, id);
    Arguments args;

    if (d->kind == kProperty) {
        if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
            if (d->readOnly) return Raise(excep, kCtlSetNotSupported);
            if (!b || !b->set) return DISP_E_MEMBERNOTFOUND;
            if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
            if (!OnlyPropertyPutNamed(params)) return DISP_E_NONAMEDARGS;
            if (FAILED(args.Convert(0, &params->rgvarg[0], d->type))) {
                if (argErr) *argErr = 0;
                return DISP_E_TYPEMISMATCH;
            }
            return Call(b->set, self, args.value, nullptr);
        }
        if (!(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) return DISP_E_MEMBERNOTFOUND;
        if (!b || !b->get) return DISP_E_MEMBERNOTFOUND;
        if (params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
        return Call(b->get, self, args.value, result);
    }

    if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
    if (!b || !b->call) return DISP_E_MEMBERNOTFOUND;
    if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    if (params->cArgs != static_cast<UINT>(d->paramCount)) return DISP_E_BADPARAMCOUNT;
    for (int i = 0; i < d->paramCount; ++i) {
        const UINT position = params->cArgs - 1 - static_cast<UINT>(i);  // arguments come last first
        if (FAILED(args.Convert(i, &params->rgvarg[position], d->paramTypes[i]))) {
            if (argErr) *argErr = position;
            return DISP_E_TYPEMISMATCH;
        }
    }
    const HRESULT hr = Call(b->call, self, args.value, result);
    if (SUCCEEDED(hr)) args.GiveBack();
    return hr;
}

}  // namespace kv::com
