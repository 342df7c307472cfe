// Simulated QVFPCap.dll for tests: every entry point of sdk/QVFPCap.h, driven
// by "QVFPCap_sim.ini" beside the DLL and reporting what it was asked in
// "QVFPCap_sim_state.txt" beside the DLL (keys: README.md).
#include <windows.h>

#include <cstring>
#include <string>

#include "QVFPCap.h"
#include "sim_host.h"

namespace {

using namespace finger_sim;

SimHost& Host() {
    static SimHost host(kSensorSettingsFile, kSensorStateFile, SensorDefaults());
    return host;
}

// The handle of the one sensor; its address is all the caller gets.
int g_sensorToken;
bool g_open = false;
long long g_failuresLeft = 0;  // failed captures still due in this opening
std::string g_paramCodes;      // codes asked since the last opening

long long Width() { return Host().Int("width"); }
long long Height() { return Host().Int("height"); }
long long ImageSize() { return Host().Text("size") == "auto" ? Width() * Height() : Host().Int("size"); }

void Pause(long long ms) {
    if (ms > 0) Sleep(static_cast<DWORD>(ms));
}

}  // namespace

extern "C" {

int QVFPCAP_API sensorInit(void) {
    SimCall c(Host(), "sensorInit");
    return static_cast<int>(Host().Int("init_result"));
}

int QVFPCAP_API sensorFree(void) {
    SimCall c(Host(), "sensorFree");
    Host().Note("open", g_open ? "1" : "0");
    return 0;
}

int QVFPCAP_API sensorGetCount(void) {
    SimCall c(Host(), "sensorGetCount");
    return static_cast<int>(Host().Int("sensor_count"));
}

void* QVFPCAP_API sensorOpen(int index) {
    SimCall c(Host(), "sensorOpen");
    Host().Note("open_index", std::to_string(index));
    if (Host().Int("open_result") == 0 || index >= Host().Int("sensor_count")) return nullptr;
    g_open = true;
    g_failuresLeft = Host().Int("capture_failures");
    g_paramCodes.clear();
    Host().Note("open", "1");
    return &g_sensorToken;
}

int QVFPCAP_API sensorClose(void* handle) {
    SimCall c(Host(), "sensorClose");
    if (handle != &g_sensorToken) {
        Host().Note("close_bad_handle", "1");
        return -1;
    }
    g_open = false;
    Host().Note("open", "0");
    return 0;
}

int QVFPCAP_API sensorGetParameterEx(void* handle, int code, unsigned char* value, int* length) {
    SimCall c(Host(), "sensorGetParameterEx");
    g_paramCodes += (g_paramCodes.empty() ? "" : ",") + std::to_string(code);
    Host().Note("param_codes", g_paramCodes);
    Host().Note("param_length", length != nullptr ? std::to_string(*length) : "null");
    if (handle != &g_sensorToken || !g_open || value == nullptr || length == nullptr || *length < 4)
        return -1;
    if (Listed(Host().Text("param_fail"), code)) return -1;
    long long v;
    switch (code) {
        case QVFPCAP_PARAM_WIDTH:
            v = Width();
            break;
        case QVFPCAP_PARAM_HEIGHT:
            v = Height();
            break;
        case QVFPCAP_PARAM_IMAGE_SIZE:
            v = ImageSize();
            break;
        default:
            return -1;
    }
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) value[i] = static_cast<unsigned char>(u >> (8 * i));
    *length = 4;
    return 1;
}

int QVFPCAP_API sensorCapture(void* handle, unsigned char* image, int size) {
    long long delay;
    {
        SimCall c(Host(), "sensorCapture");
        c.SkipStateWrite();
        delay = Host().Int("capture_delay_ms");
    }
    Pause(delay);  // outside the lock, as a sensor waiting for a finger
    SimHost& host = Host();
    std::lock_guard<std::mutex> hold(host.lock);
    host.Note("capture_size", std::to_string(size));
    if (handle != &g_sensorToken || !g_open) {
        host.WriteState();
        return -1;
    }
    // A sensor without a finger is polled back to back: no state file per poll.
    if (g_failuresLeft != 0) {
        if (g_failuresLeft > 0) --g_failuresLeft;  // -1: never an image
        return 0;
    }
    const long long result = host.Int("capture_result");
    if (result > 0 && size > 0 && image != nullptr) {
        const long long w = Width(), h = Height();
        const long long pixels = w > 0 && h > 0 ? w * h : 0;
        const size_t count = static_cast<size_t>(pixels < size ? pixels : size);
        FillImage(host.Text("pattern"), static_cast<int>(w), static_cast<int>(h), image, count);
        host.Note("capture_written", std::to_string(count));
    }
    host.WriteState();
    return static_cast<int>(result);
}

// Bound by the service, never called by it.
int QVFPCAP_API sensorGetVersion(void) {
    SimCall c(Host(), "sensorGetVersion");
    return 1;
}
int QVFPCAP_API sensorGetParameter(void) {
    SimCall c(Host(), "sensorGetParameter");
    return 0;
}
int QVFPCAP_API sensorSetParameter(void) {
    SimCall c(Host(), "sensorSetParameter");
    return 0;
}
int QVFPCAP_API sensorSetParameterEx(void) {
    SimCall c(Host(), "sensorSetParameterEx");
    return 0;
}
int QVFPCAP_API sensorGetDevList(void) {
    SimCall c(Host(), "sensorGetDevList");
    return 0;
}

}  // extern "C"
