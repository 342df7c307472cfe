// What a control saves and loads with its container's document, told once
// for every persistence interface: a stream, a property bag, or a reset.
#ifndef KESTROVA_CONTROL_FRAMEWORK_PROP_EXCHANGE_H
#define KESTROVA_CONTROL_FRAMEWORK_PROP_EXCHANGE_H

#include <windows.h>
#include <ocidl.h>

namespace kv::com {

class PropExchange {
  public:
    enum Mode { kLoad, kSave, kReset };
    virtual ~PropExchange() = default;
    virtual Mode GetMode() const = 0;
    // Streams hold values in exchange order; bags by name. False when a load
    // finds nothing (value then keeps its default).
    virtual bool ExchangeLong(const wchar_t* name, LONG& value, LONG defaultValue) = 0;

    // The version is always saved as given; a load only reads it.
    bool ExchangeVersion(DWORD version) {
        LONG v = static_cast<LONG>(version);
        return ExchangeLong(L"_Version", v, static_cast<LONG>(version));
    }
    bool Failed() const { return failed_; }

  protected:
    bool failed_ = false;
};

class StreamExchange : public PropExchange {
  public:
    StreamExchange(IStream* stream, Mode mode) : stream_(stream), mode_(mode) {}
    Mode GetMode() const override { return mode_; }
    bool ExchangeLong(const wchar_t*, LONG& value, LONG defaultValue) override {
        ULONG done = 0;
        HRESULT hr = mode_ == kSave ? stream_->Write(&value, sizeof value, &done)
                                    : stream_->Read(&value, sizeof value, &done);
        if (FAILED(hr) || done != sizeof value) {
            if (mode_ == kLoad) value = defaultValue;
            failed_ = true;
            return false;
        }
        return true;
    }

  private:
    IStream* stream_;
    Mode mode_;
};

class BagExchange : public PropExchange {
  public:
    BagExchange(IPropertyBag* bag, IErrorLog* log, Mode mode) : bag_(bag), log_(log), mode_(mode) {}
    Mode GetMode() const override { return mode_; }
    bool ExchangeLong(const wchar_t* name, LONG& value, LONG defaultValue) override {
        VARIANT v;
        VariantInit(&v);
        if (mode_ == kSave) {
            v.vt = VT_I4;
            v.lVal = value;
            if (FAILED(bag_->Write(name, &v))) failed_ = true;
            return !failed_;
        }
        v.vt = VT_I4;
        if (FAILED(bag_->Read(name, &v, log_)) || FAILED(VariantChangeType(&v, &v, 0, VT_I4))) {
            VariantClear(&v);
            value = defaultValue;
            return false;
        }
        value = v.lVal;
        return true;
    }

  private:
    IPropertyBag* bag_;
    IErrorLog* log_;
    Mode mode_;
};

class ResetExchange : public PropExchange {
  public:
    Mode GetMode() const override { return kReset; }
    bool ExchangeLong(const wchar_t*, LONG& value, LONG defaultValue) override {
        value = defaultValue;
        return true;
    }
};

// Measures what a save writes to a stream.
class CountExchange : public PropExchange {
  public:
    Mode GetMode() const override { return kSave; }
    bool ExchangeLong(const wchar_t*, LONG&, LONG) override {
        bytes_ += sizeof(LONG);
        return true;
    }
    ULONG Bytes() const { return bytes_; }

  private:
    ULONG bytes_ = 0;
};

}  // namespace kv::com

#endif
