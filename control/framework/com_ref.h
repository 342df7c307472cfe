// Owning COM interface pointer: every early return releases what it holds.
#ifndef KESTROVA_CONTROL_FRAMEWORK_COM_REF_H
#define KESTROVA_CONTROL_FRAMEWORK_COM_REF_H

#include <windows.h>
#include <unknwn.h>

namespace kv::com {

template <class T>
class ComRef {
  public:
    ComRef() = default;
    explicit ComRef(T* p, bool addRef = true) : p_(p) {
        if (p_ && addRef) p_->AddRef();
    }
    ComRef(const ComRef& o) : ComRef(o.p_) {}
    ComRef& operator=(const ComRef& o) {
        Reset(o.p_);
        return *this;
    }
    ~ComRef() { Reset(); }

    void Reset(T* p = nullptr) {
        if (p) p->AddRef();
        T* old = p_;
        p_ = p;
        if (old) old->Release();
    }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out parameters: releases what is held first.
    T** Out() {
        Reset();
        return &p_;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    T* Detach() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }

  private:
    T* p_ = nullptr;
};

}  // namespace kv::com

#endif
