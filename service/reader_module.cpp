#include "reader_module.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "platform.h"
#include "service_state.h"
#include "trace.h"

const char kReaderLibraryName[] = "termb.dll";

namespace {

const char kTextOpenReader[] = "open reader\r\n";
const char kTextCloseSensorRead[] = "Close Sensor\r\n";
const char kTextCloseSensor[] = "close Sensor\r\n";
const char kTextCloseReader[] = "close reader\r\n";

// How long an unbinding waits for calls still under way before it leaves
// the library loaded rather than free code that may be running.
const auto kUnloadDrain = std::chrono::seconds(5);

#define KV_READER_ONE(name) +1
static_assert(0 TERMB_SERVICE_ENTRY_POINTS(KV_READER_ONE) == TERMB_SERVICE_ENTRY_POINT_COUNT,
              "binding table and entry count differ");
#undef KV_READER_ONE

struct ReaderModuleRecord {
    void* library = nullptr;
    // The library's own entry points, written only while unpublished; holders
    // get kSerialisedCalls, which forward to them.
    ReaderEntryPoints table{};
    std::atomic<const ReaderEntryPoints*> published{nullptr};
    std::atomic<int> holders{0};
    std::atomic<bool> readerOpen{false};
};

ReaderModuleRecord ReaderModule;

// The SDK drives one device and is called from the identity-card worker and
// the IC-card route's connection threads: every call holds this lock for
// that one call only, so one route's call can still come between the other
// route's calls, and nothing holds it while it waits for anything else.
std::mutex SdkCallLock;

template <class Fn>
struct Serialised;
template <class R, class... A>
struct Serialised<R(TERMB_API*)(A...)> {
    using Entry = R(TERMB_API*)(A...);
    template <Entry ReaderEntryPoints::*Field>
    static R TERMB_API Call(A... args) {
        std::lock_guard<std::mutex> hold(SdkCallLock);
        return (ReaderModule.table.*Field)(args...);
    }
};

const ReaderEntryPoints kSerialisedCalls = {
#define KV_READER_SERIALISED(name) &Serialised<TERMB_FN(name)>::Call<&ReaderEntryPoints::name>,
    TERMB_SERVICE_ENTRY_POINTS(KV_READER_SERIALISED)
#undef KV_READER_SERIALISED
};

void DebugOutput(const char* text) { Trace(TraceOutlet::Debug, text); }
void ConsoleOutput(const char* text) { Trace(TraceOutlet::Console, text); }

// Looks every name up in binding order; true when all were found. Each
// missing name is traced, so a wrong library version can be told apart.
bool BindAll(const ServicePlatform& platform, void* library, ReaderEntryPoints* table) {
    bool complete = true;
#define KV_READER_BIND(name)                                                                            \
    {                                                                                                   \
        void* symbol = platform.findSymbol(library, #name);                                             \
        if (symbol == nullptr) {                                                                        \
            complete = false;                                                                           \
            TraceFormat(TraceOutlet::Debug, "%s: entry point %s missing\n", kReaderLibraryName, #name); \
        }                                                                                               \
        table->name = reinterpret_cast<TERMB_FN(name)>(symbol);                                         \
    }
    TERMB_SERVICE_ENTRY_POINTS(KV_READER_BIND)
#undef KV_READER_BIND
    return complete;
}

}  // namespace

ReaderCalls::ReaderCalls() {
    ReaderModule.holders.fetch_add(1);
    entries_ = ReaderModule.published.load();
}

ReaderCalls::~ReaderCalls() { ReaderModule.holders.fetch_sub(1); }

bool ReaderModuleLoaded() { return ReaderModule.published.load() != nullptr; }

void LoadReaderModule() {
    ReaderModuleRecord& m = ReaderModule;
    if (m.published.load() != nullptr) return;
    const ServicePlatform* platform = GetServicePlatform();
    if (platform == nullptr || m.library != nullptr) return;  // a library kept after a failed drain

    const std::string path = ProgramFolder + kReaderLibraryName;
    void* library = platform->loadLibrary(ProgramFolder.c_str(), path.c_str());
    if (library == nullptr) {
        TraceFormat(TraceOutlet::Debug, "%s: cannot load %s\n", kReaderLibraryName, path.c_str());
        return;
    }

    if (!BindAll(*platform, library, &m.table)) {
        platform->freeLibrary(library);
        m.table = ReaderEntryPoints{};
        return;
    }
    m.library = library;
    m.published.store(&kSerialisedCalls);
}

void UnloadReaderModule() {
    ReaderModuleRecord& m = ReaderModule;
    if (m.published.load() == nullptr) return;
    m.published.store(nullptr);
    const auto deadline = std::chrono::steady_clock::now() + kUnloadDrain;
    while (m.holders.load() != 0) {
        if (std::chrono::steady_clock::now() >= deadline) return;  // keep it loaded
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const ServicePlatform* platform = GetServicePlatform();
    if (platform != nullptr) platform->freeLibrary(m.library);
    m.library = nullptr;
    m.table = ReaderEntryPoints{};
}

bool OpenReader() {
    ReaderCalls sdk;
    if (sdk && (ReaderModule.readerOpen.load() || sdk->InitCommExt() > 0)) {
        DebugOutput(kTextOpenReader);
        ConsoleOutput(kTextOpenReader);
        ReaderModule.readerOpen.store(true);
    }
    return ReaderModule.readerOpen.load();
}

bool EnsureReaderOpen(bool forReadAttempt) {
    bool moduleNotReady = false;
    if (ReaderModule.readerOpen.load()) {
        ReaderCalls sdk;
        moduleNotReady = !sdk || sdk->GetSAMStatus() != 1;
    }
    if (moduleNotReady) {
        if (forReadAttempt) DebugOutput(kTextCloseSensorRead);
        CloseReader();
    }
    return OpenReader();
}

void CloseReader() {
    DebugOutput(kTextCloseSensor);
    ReaderCalls sdk;
    if (sdk && ReaderModule.readerOpen.load()) {
        ConsoleOutput(kTextCloseReader);
        sdk->CloseComm();
    }
    ReaderModule.readerOpen.store(false);
}
