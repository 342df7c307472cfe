#include "delegate.h"

#include <atomic>
#include <mutex>

#include "capture_platform.h"

const char kDelegateFile[] = "skelligconfig.bin";

namespace {
std::mutex g_bindLock;
std::atomic<bool> g_bound{false};
DelegateTable g_table{};
}  // namespace

void LoadDelegateLibrary() {
    std::lock_guard<std::mutex> hold(g_bindLock);
    if (g_bound.load(std::memory_order_acquire)) return;
    const CapturePlatform* platform = GetCapturePlatform();
    if (!g_table.module && platform && platform->loadLibrary && platform->findSymbol) {
        g_table.module = platform->loadLibrary(kDelegateFile);
        if (g_table.module) {
#define KV_DELEGATE_BIND(name, params, args, lookup) \
    g_table.name = reinterpret_cast<LIVESCAN_FN(name)>(platform->findSymbol(g_table.module, lookup));
            LIVESCAN_EXPORTS(KV_DELEGATE_BIND)
#undef KV_DELEGATE_BIND
        }
    }
    g_bound.store(true, std::memory_order_release);
}

void FreeDelegateLibrary() {
    std::lock_guard<std::mutex> hold(g_bindLock);
    const CapturePlatform* platform = GetCapturePlatform();
    if (g_table.module && platform && platform->freeLibrary) platform->freeLibrary(g_table.module);
    g_table = DelegateTable{};
    g_bound.store(false, std::memory_order_release);
}

const DelegateTable& BoundDelegate() {
    if (!g_bound.load(std::memory_order_acquire)) LoadDelegateLibrary();
    return g_table;
}
