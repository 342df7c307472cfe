#pragma once
// The optional delegate library "skelligconfig.bin": one entry per export,
// each possibly absent. An export whose entry is present hands the call over
// whole; the others run the built-in code.
#include "livescan.h"

struct DelegateTable {
    void* module;
#define KV_DELEGATE_ENTRY(name, params, args, lookup) LIVESCAN_FN(name) name;
    LIVESCAN_EXPORTS(KV_DELEGATE_ENTRY)
#undef KV_DELEGATE_ENTRY
};

extern const char kDelegateFile[];  // "skelligconfig.bin"

// The table, bound on first use rather than in the DLL entry point, where
// loading a library breaks the loader's rules.
const DelegateTable& BoundDelegate();
// Binds unless a module is held; without the file every entry stays absent.
void LoadDelegateLibrary();
// Frees the module and clears every entry; the next use binds again.
void FreeDelegateLibrary();
