/*
 * Implements a COM property page whose window is a child dialog. The dialog is built from the
 * module's dialog resource in Activate and destroyed in Deactivate or the destructor. The
 * container hands in the site and the objects, asks GetPageInfo for a title and a pixel size, then
 * calls Activate, Show and Move. WM_INITDIALOG pulls values into the controls through
 * DoDataExchange(false), and Apply and Deactivate push them back with DoDataExchange(true). The
 * reference count is atomic, starts at one, and the page deletes itself when it reaches zero.
 */
#include "framework/property_page.h"

#include <algorithm>
#include <string>

#include "framework/registration.h"

namespace kv::com {

OlePropertyPage::OlePropertyPage(const CLSID& clsid, UINT dialogId, UINT captionId)
    : clsid_(clsid), dialogId_(dialogId), captionId_(captionId) {}

// Covers a page released while its window is still open because Deactivate was never called.
OlePropertyPage::~OlePropertyPage() {
    if (hwnd_) DestroyWindow(hwnd_);
}

STDMETHODIMP OlePropertyPage::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPropertyPage)) {
        *out = static_cast<IPropertyPage*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) OlePropertyPage::AddRef() { return ++ref_; }

// Returns the local copy, because the object may already be gone.
STDMETHODIMP_(ULONG) OlePropertyPage::Release() {
    ULONG n = --ref_;
    if (n == 0) delete this;
    return n;
}

STDMETHODIMP OlePropertyPage::SetPageSite(IPropertyPageSite* site) {
    site_.Reset(site);
    return S_OK;
}

// WM_INITDIALOG arrives inside CreateDialogParamW, before that call returns, with lp holding the
// this passed in Activate; hwnd_ is set here so that DoDataExchange can reach the controls. Every
// other message returns FALSE and gets default dialog handling.
INT_PTR CALLBACK OlePropertyPage::DialogProc(HWND hwnd, UINT msg, WPARAM, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
        auto* self = reinterpret_cast<OlePropertyPage*>(lp);
        SetWindowLongPtrW(hwnd, DWLP_USER, lp);
        self->hwnd_ = hwnd;
        self->DoDataExchange(false);
        return TRUE;
    }
    return FALSE;
}

STDMETHODIMP OlePropertyPage::Activate(HWND parent, LPCRECT rect, BOOL) {
    // Only one window may exist at a time.
    if (hwnd_) return E_UNEXPECTED;
    HWND hwnd = CreateDialogParamW(ComModule::Instance()->Handle(), MAKEINTRESOURCEW(dialogId_), parent,
                                   &OlePropertyPage::DialogProc, reinterpret_cast<LPARAM>(this));
    if (!hwnd) return E_FAIL;
    hwnd_ = hwnd;
    // Move checks hwnd_, so it must come after the assignment.
    if (rect) Move(rect);
    return S_OK;
}

STDMETHODIMP OlePropertyPage::Deactivate() {
    if (!hwnd_) return E_UNEXPECTED;
    // Values are saved before the controls are destroyed.
    DoDataExchange(true);
    DestroyWindow(hwnd_);
    hwnd_ = nullptr;
    return S_OK;
}

// The dialog's size in pixels, from its template and the system's dialog
// base units.
SIZE OlePropertyPage::DialogSize() const {
    SIZE size{0, 0};
    HINSTANCE module = ComModule::Instance()->Handle();
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(dialogId_), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    const auto* data = found ? static_cast<const WORD*>(LockResource(LoadResource(module, found))) : nullptr;
    if (!data) return size;
    short cx = 0, cy = 0;
    // A DLGTEMPLATEEX begins with version 1 and signature 0xFFFF; its cx and cy sit at byte
    // offsets 22 and 24, after helpID, exStyle, style, the item count, x and y.
    if (data[0] == 1 && data[1] == 0xFFFF) {  // DLGTEMPLATEEX
        const auto* ex = reinterpret_cast<const BYTE*>(data);
        cx = *reinterpret_cast<const short*>(ex + 22);
        cy = *reinterpret_cast<const short*>(ex + 24);
    } else {
        const auto* t = reinterpret_cast<const DLGTEMPLATE*>(data);
        cx = t->cx;
        cy = t->cy;
    }
    // Dialog units are converted to pixels: with a horizontal base unit of 8, a width of 200 units
    // gives 200*8/4 = 400 pixels.
    LONG units = GetDialogBaseUnits();
    size.cx = MulDiv(cx, LOWORD(units), 4);
    size.cy = MulDiv(cy, HIWORD(units), 8);
    return size;
}

STDMETHODIMP OlePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
    if (!info) return E_POINTER;
    std::wstring title = LoadResourceText(ComModule::Instance()->Handle(), captionId_);
    // The title is allocated with the task allocator because the caller frees it; the +1 makes
    // room for the NUL that the copy includes.
    auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc((title.size() + 1) * sizeof(wchar_t)));
    if (!text) return E_OUTOFMEMORY;
    std::copy(title.c_str(), title.c_str() + title.size() + 1, text);
    info->cb = sizeof *info;
    info->pszTitle = text;
    info->size = DialogSize();
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
}

STDMETHODIMP OlePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
    // A count of zero with a null array is allowed and simply clears the objects; each call
    // replaces the previous set.
    if (count && !objects) return E_POINTER;
    objects_.clear();
    for (ULONG i = 0; i < count; ++i) objects_.emplace_back(objects[i]);
    return S_OK;
}

STDMETHODIMP OlePropertyPage::Show(UINT cmd) {
    if (!hwnd_) return E_UNEXPECTED;
    ShowWindow(hwnd_, static_cast<int>(cmd));
    return S_OK;
}

STDMETHODIMP OlePropertyPage::Move(LPCRECT rect) {
    if (!rect) return E_POINTER;
    if (!hwnd_) return E_UNEXPECTED;
    MoveWindow(hwnd_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
    return S_OK;
}

// The page always reports itself as clean.
STDMETHODIMP OlePropertyPage::IsPageDirty() { return S_FALSE; }

STDMETHODIMP OlePropertyPage::Apply() {
    DoDataExchange(true);
    return S_OK;
}

STDMETHODIMP OlePropertyPage::Help(LPCOLESTR) { return E_NOTIMPL; }

STDMETHODIMP OlePropertyPage::TranslateAccelerator(MSG* msg) {
    // S_OK tells the frame that the dialog used the message, for example for tab navigation.
    return hwnd_ && msg && IsDialogMessageW(hwnd_, msg) ? S_OK : S_FALSE;
}

}  // namespace kv::com
