// Description of a dispatch interface member: what a type library records
// and what IDispatch::Invoke checks and converts before calling a handler.
#ifndef KESTROVA_CONTROL_FRAMEWORK_DISPATCH_DESC_H
#define KESTROVA_CONTROL_FRAMEWORK_DISPATCH_DESC_H

#include <windows.h>
#include <oleauto.h>

#include <cstddef>

namespace kv::com {

enum MemberKind { kProperty, kMethod };

constexpr int kMaxDispParams = 8;

struct MemberDesc {
    DISPID id;
    const wchar_t* name;
    MemberKind kind;
    VARTYPE type;           // property type or method result; VT_EMPTY for void
    bool readOnly = false;  // a property whose writes are refused at run time
    int paramCount = 0;
    VARTYPE paramTypes[kMaxDispParams] = {};  // VT_x | VT_BYREF for a by-reference parameter
    const wchar_t* paramNames[kMaxDispParams] = {};
};

template <std::size_t N>
constexpr std::size_t CountOf(const MemberDesc (&)[N]) {
    return N;
}

constexpr const MemberDesc* FindMember(const MemberDesc* members, std::size_t count, DISPID id) {
    for (std::size_t i = 0; i < count; ++i)
        if (members[i].id == id) return &members[i];
    return nullptr;
}

}  // namespace kv::com

#endif
