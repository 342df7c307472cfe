// Hand-written IDispatch over a dispatch map. Each member's description
// (dispatch_desc.h) gives its DISPID, name and types; a binding ties the
// DISPID to the handler functions of the object. Handler signatures are
// checked against the description at compile time.
#ifndef KESTROVA_CONTROL_FRAMEWORK_DISPATCH_H
#define KESTROVA_CONTROL_FRAMEWORK_DISPATCH_H

#include <windows.h>
#include <oleauto.h>

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "framework/dispatch_desc.h"

namespace kv::com {

// Automation error of a write to a read-only property.
constexpr HRESULT kCtlSetNotSupported = static_cast<HRESULT>(0x800A017FL);

// Calls a handler with arguments already converted to the declared types
// (args[0] is the first parameter); writes the result when result is set.
using DispThunk = HRESULT (*)(void* self, VARIANT* args, VARIANT* result);

struct DispBinding {
    DISPID id;
    DispThunk get;   // property read
    DispThunk set;   // property write of a read-write property
    DispThunk call;  // method
};

struct DispatchTable {
    const MemberDesc* members;
    std::size_t memberCount;
    const DispBinding* bindings;
    std::size_t bindingCount;
};

HRESULT DispatchGetIDsOfNames(const DispatchTable& table, LPOLESTR* names, UINT count, DISPID* ids);
HRESULT DispatchInvoke(void* self, const DispatchTable& table, DISPID id, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* excep, UINT* argErr);

// ---- Type mapping between handler parameters and VARIANTs ----

template <class T>
struct DispType;
template <>
struct DispType<long> {
    static constexpr VARTYPE vt = VT_I4;
    static long From(VARIANT& v) { return v.lVal; }
    static void To(VARIANT* r, long x) {
        r->vt = VT_I4;
        r->lVal = x;
    }
};
template <>
struct DispType<unsigned long> {
    static constexpr VARTYPE vt = VT_UI4;
    static unsigned long From(VARIANT& v) { return v.ulVal; }
    static void To(VARIANT* r, unsigned long x) {
        r->vt = VT_UI4;
        r->ulVal = x;
    }
};
template <>
struct DispType<unsigned char> {
    static constexpr VARTYPE vt = VT_UI1;
    static unsigned char From(VARIANT& v) { return v.bVal; }
};
template <>
struct DispType<unsigned long*> {
    static constexpr VARTYPE vt = VT_UI4 | VT_BYREF;
    static unsigned long* From(VARIANT& v) { return v.pulVal; }
};
template <>
struct DispType<BSTR> {
    static constexpr VARTYPE vt = VT_BSTR;
    static BSTR From(VARIANT& v) { return v.bstrVal; }
    static void To(VARIANT* r, BSTR x) {
        r->vt = VT_BSTR;
        r->bstrVal = x;
    }
    static void Drop(BSTR x) { SysFreeString(x); }
};
// The automation truth value: true whenever the low 16 bits are not zero.
template <>
struct DispType<VARIANT_BOOL> {
    static constexpr VARTYPE vt = VT_BOOL;
    static VARIANT_BOOL From(VARIANT& v) { return v.boolVal; }
    static void To(VARIANT* r, VARIANT_BOOL x) {
        r->vt = VT_BOOL;
        r->boolVal = (static_cast<unsigned short>(x) != 0) ? VARIANT_TRUE : VARIANT_FALSE;
    }
};
template <>
struct DispType<void> {
    static constexpr VARTYPE vt = VT_EMPTY;
};

template <class F>
struct MemberFn;
template <class C, class R, class... A>
struct MemberFn<R (C::*)(A...)> {
    using Class = C;
    using Result = R;
    using Args = std::tuple<A...>;
    static constexpr int kArity = sizeof...(A);
    static constexpr VARTYPE kResult = DispType<R>::vt;
    static constexpr VARTYPE kParams[sizeof...(A) + 1] = {DispType<A>::vt..., VT_EMPTY};
};

template <class T>
void DropResult(T) {}
inline void DropResult(BSTR x) { SysFreeString(x); }

template <auto Fn, std::size_t... I>
HRESULT CallWith(void* self, VARIANT* args, VARIANT* result, std::index_sequence<I...>) {
    using M = MemberFn<decltype(Fn)>;
    auto* object = static_cast<typename M::Class*>(self);
    if constexpr (std::is_void_v<typename M::Result>) {
        (object->*Fn)(DispType<std::tuple_element_t<I, typename M::Args>>::From(args[I])...);
    } else {
        auto value = (object->*Fn)(DispType<std::tuple_element_t<I, typename M::Args>>::From(args[I])...);
        if (result)
            DispType<typename M::Result>::To(result, value);
        else
            DropResult(value);
    }
    return S_OK;
}

template <auto Fn>
HRESULT Thunk(void* self, VARIANT* args, VARIANT* result) {
    using M = MemberFn<decltype(Fn)>;
    return CallWith<Fn>(self, args, result, std::make_index_sequence<M::kArity>{});
}

template <auto Fn>
constexpr bool Matches(VARTYPE result, int count, const VARTYPE* params) {
    using M = MemberFn<decltype(Fn)>;
    if (M::kResult != result || M::kArity != count) return false;
    for (int i = 0; i < count; ++i)
        if (M::kParams[i] != params[i]) return false;
    return true;
}

// Iface supplies: static constexpr const MemberDesc* kMembers; static
// constexpr std::size_t kMemberCount.
template <class Iface, DISPID Id, auto Fn>
DispBinding BindMethod() {
    constexpr const MemberDesc* d = FindMember(Iface::kMembers, Iface::kMemberCount, Id);
    static_assert(d && d->kind == kMethod, "no such method");
    static_assert(Matches<Fn>(d->type, d->paramCount, d->paramTypes), "handler does not match the method");
    return DispBinding{Id, nullptr, nullptr, &Thunk<Fn>};
}

template <class Iface, DISPID Id, auto Get>
DispBinding BindReadOnly() {
    constexpr const MemberDesc* d = FindMember(Iface::kMembers, Iface::kMemberCount, Id);
    static_assert(d && d->kind == kProperty && d->readOnly, "no such read-only property");
    static_assert(Matches<Get>(d->type, 0, nullptr), "getter does not match the property");
    return DispBinding{Id, &Thunk<Get>, nullptr, nullptr};
}

template <class Iface, DISPID Id, auto Get, auto Set>
DispBinding BindReadWrite() {
    constexpr const MemberDesc* d = FindMember(Iface::kMembers, Iface::kMemberCount, Id);
    static_assert(d && d->kind == kProperty && !d->readOnly, "no such read-write property");
    static_assert(Matches<Get>(d->type, 0, nullptr), "getter does not match the property");
    static_assert(Matches<Set>(VT_EMPTY, 1, &d->type), "setter does not match the property");
    return DispBinding{Id, &Thunk<Get>, &Thunk<Set>, nullptr};
}

}  // namespace kv::com

#endif
