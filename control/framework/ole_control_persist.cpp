// The control's persistence interfaces: each one runs the same exchange
// (DoPropExchange) over its own medium.
#include <cstring>

#include "framework/ole_control.h"

namespace kv::com {

namespace {
// Name of the stream in which IPersistStorage keeps the same bytes that IPersistStreamInit reads
// and writes.
const wchar_t kContentsStream[] = L"Contents";
}  // namespace

// Every medium walks this one list in this order, so a stream holds _ExtentX and then _ExtentY as
// two raw LONGs with no names; a value added in the middle would shift every later value in a
// stream that was saved earlier.
void OleControl::DoPropExchange(PropExchange& px) {
    px.ExchangeLong(L"_ExtentX", extent_.cx, kDefaultExtentX);
    px.ExchangeLong(L"_ExtentY", extent_.cy, kDefaultExtentY);
}

// Runs the exchange against a byte counter instead of a medium, so the size always matches
// DoPropExchange: the two LONG exchanges give 8 bytes.
ULONG OleControl::SavedSize() {
    CountExchange px;
    DoPropExchange(px);
    return px.Bytes();
}

// ResetExchange assigns each property its default, so a new control starts at kDefaultExtentX and
// kDefaultExtentY and counts as clean.
void OleControl::ResetState() {
    ResetExchange px;
    DoPropExchange(px);
    modified_ = false;
}

// The dirty flag is cleared even when a read fails; a value that could not be read has already
// been set to its default by StreamExchange, and the caller gets E_FAIL.
HRESULT OleControl::LoadFromStream(IStream* stream) {
    if (!stream) return E_POINTER;
    StreamExchange px(stream, PropExchange::kLoad);
    DoPropExchange(px);
    modified_ = false;
    return px.Failed() ? E_FAIL : S_OK;
}

// Leaves the dirty flag alone so that each interface can decide when to clear it.
HRESULT OleControl::SaveToStream(IStream* stream) {
    if (!stream) return E_POINTER;
    StreamExchange px(stream, PropExchange::kSave);
    DoPropExchange(px);
    return px.Failed() ? STG_E_CANTSAVE : S_OK;
}

STDMETHODIMP OleControl::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = *info_.clsid;
    return S_OK;
}

// S_FALSE reports a clean control, as the IPersist convention expects.
STDMETHODIMP OleControl::IsDirty() { return modified_ ? S_OK : S_FALSE; }

STDMETHODIMP OleControl::InitNew() {
    ResetState();
    return S_OK;
}

// IPersistStreamInit
STDMETHODIMP OleControl::Load(LPSTREAM stream) { return LoadFromStream(stream); }

// The flag is cleared only when the write succeeded and the caller asked for it.
STDMETHODIMP OleControl::Save(LPSTREAM stream, BOOL clearDirty) {
    HRESULT hr = SaveToStream(stream);
    if (SUCCEEDED(hr) && clearDirty) modified_ = false;
    return hr;
}

// Reports the exact byte count of a save, not just an upper bound.
STDMETHODIMP OleControl::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size) return E_POINTER;
    size->QuadPart = SavedSize();
    return S_OK;
}

// IPersistStorage: the state lives in one stream of the storage.
STDMETHODIMP OleControl::InitNew(IStorage*) { return InitNew(); }

// Opens the existing Contents stream read-only; a failure from the storage is passed back
// unchanged.
STDMETHODIMP OleControl::Load(IStorage* storage) {
    if (!storage) return E_POINTER;
    ComRef<IStream> stream;
    HRESULT hr =
        storage->OpenStream(kContentsStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.Out());
    return FAILED(hr) ? hr : LoadFromStream(stream.Get());
}

// STGM_CREATE replaces any older Contents stream; the dirty flag stays set until SaveCompleted.
STDMETHODIMP OleControl::Save(IStorage* storage, BOOL) {
    if (!storage) return E_POINTER;
    ComRef<IStream> stream;
    HRESULT hr = storage->CreateStream(kContentsStream, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                       stream.Out());
    return FAILED(hr) ? hr : SaveToStream(stream.Get());
}

// The container calls this once the storage save is complete, and only then is the control clean.
STDMETHODIMP OleControl::SaveCompleted(IStorage*) {
    modified_ = false;
    return S_OK;
}

// No storage or stream is kept between calls, so there is nothing to let go.
STDMETHODIMP OleControl::HandsOffStorage() { return S_OK; }

// IPersistPropertyBag
STDMETHODIMP OleControl::Load(IPropertyBag* bag, IErrorLog* log) {
    // Returns S_OK even when names are missing, because a failed bag read keeps the default
    // without setting failed_.
    if (!bag) return E_POINTER;
    BagExchange px(bag, log, PropExchange::kLoad);
    DoPropExchange(px);
    modified_ = false;
    return S_OK;
}

STDMETHODIMP OleControl::Save(IPropertyBag* bag, BOOL clearDirty, BOOL) {
    if (!bag) return E_POINTER;
    // A save passes no error log to the bag.
    BagExchange px(bag, nullptr, PropExchange::kSave);
    DoPropExchange(px);
    if (px.Failed()) return E_FAIL;
    if (clearDirty) modified_ = false;
    return S_OK;
}

// IPersistMemory: the stream layout in a caller's block.
STDMETHODIMP OleControl::Load(LPVOID memory, ULONG size) {
    // Copies the caller's size bytes into a temporary stream so that the stream reader can parse
    // them.
    if (!memory) return E_POINTER;
    ComRef<IStream> stream;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.Out());
    if (FAILED(hr)) return hr;
    ULONG written = 0;
    hr = stream->Write(memory, size, &written);
    if (FAILED(hr)) return hr;
    LARGE_INTEGER start{};
    // Rewinds after the write; otherwise Read would start at the end and every value would fall
    // back to its default.
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    return LoadFromStream(stream.Get());
}

STDMETHODIMP OleControl::Save(LPVOID memory, BOOL clearDirty, ULONG size) {
    if (!memory) return E_POINTER;
    // Measures before writing, so a block that is too small is refused untouched: when 8 bytes are
    // needed and size is 4, the result is STG_E_MEDIUMFULL.
    const ULONG needed = SavedSize();
    if (size < needed) return STG_E_MEDIUMFULL;
    ComRef<IStream> stream;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.Out());
    if (SUCCEEDED(hr)) hr = SaveToStream(stream.Get());
    if (FAILED(hr)) return hr;
    HGLOBAL block = nullptr;
    // Copies exactly the needed bytes out of the stream's memory into the caller's block.
    GetHGlobalFromStream(stream.Get(), &block);
    void* bytes = GlobalLock(block);
    if (!bytes) return E_OUTOFMEMORY;
    std::memcpy(memory, bytes, needed);
    GlobalUnlock(block);
    if (clearDirty) modified_ = false;
    return S_OK;
}

// Same exact size as the ULARGE_INTEGER overload, for IPersistMemory.
STDMETHODIMP OleControl::GetSizeMax(ULONG* size) {
    if (!size) return E_POINTER;
    *size = SavedSize();
    return S_OK;
}

}  // namespace kv::com
