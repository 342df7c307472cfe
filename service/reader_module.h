// The service's binding of the reader SDK termb: 34 entry points bound by
// name from "termb.dll" in the program folder, all or none, and the reader's
// open state.
#pragma once

#include <atomic>

#include "termb.h"

// One pointer per entry point, in binding order.
struct ReaderEntryPoints {
#define KV_READER_ENTRY(name) TERMB_FN(name) name;
    TERMB_SERVICE_ENTRY_POINTS(KV_READER_ENTRY)
#undef KV_READER_ENTRY
};

extern const char kReaderLibraryName[];  // "termb.dll"

// Binds the module unless it is bound. A missing library or name leaves it
// unbound with nothing loaded.
void LoadReaderModule();
// Unbinds the module once no ReaderCalls holds it any more.
void UnloadReaderModule();
bool ReaderModuleLoaded();

// Opens the reader unless it is marked open; whether it is open.
bool OpenReader();
// Closes an open reader whose security module is not ready, then opens it
// again; whether the reader is open.
bool EnsureReaderOpen(bool forReadAttempt);
void CloseReader();

// Access to the bound entry points for one call sequence. The table is
// published complete, so a holder sees all 34 or null, and the library
// stays loaded while any holder exists. Calls through it are serialised one
// by one across every thread of the process (the SDK drives one device).
class ReaderCalls {
  public:
    ReaderCalls();
    ~ReaderCalls();
    ReaderCalls(const ReaderCalls&) = delete;
    ReaderCalls& operator=(const ReaderCalls&) = delete;
    // Null while the module is unbound.
    const ReaderEntryPoints* get() const { return entries_; }
    const ReaderEntryPoints* operator->() const { return entries_; }
    explicit operator bool() const { return entries_ != nullptr; }

  private:
    const ReaderEntryPoints* entries_;
};
