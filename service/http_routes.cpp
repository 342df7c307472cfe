/*
 * Serves each request with the first table route whose path matches, and counts requests in flight
 * in one process-wide atomic. Teardown polls that count until it reaches zero or a deadline
 * passes. The front end and HttpEventHandler each hold a RequestInFlight, so a request inside the
 * handler counts twice.
 */
#include "http_routes.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "finger_handler.h"
#include "local_time.h"
#include "reply.h"
#include "card_handler.h"
#include "ic_handler.h"
#include "service_state.h"

namespace {

std::atomic<uint32_t> g_inFlight{0};

void HandleInfo(HttpConnection* conn, const HttpRequest&) {
    SendInfoReply(conn, StartTime.c_str(), LocalTimeStamp().c_str());
}

struct Route {
    const char* path;
    RouteHandler handler;  // null while the device route is not built in
};

// Tested in this order.
const Route kRoutes[] = {
    {"/Kestrova/info", HandleInfo},
    {"/Kestrova/ScanReadIdCardInfo", HandleScanReadIdCardInfo},
    {"/Kestrova/MFCard", HandleMfCard},
    {"/Kestrova/IDFP", HandleIdfp},
};

}  // namespace

RequestInFlight::RequestInFlight() { g_inFlight.fetch_add(1); }
RequestInFlight::~RequestInFlight() { g_inFlight.fetch_sub(1); }

// Example: "/kestrova/idfp" matches "/Kestrova/IDFP", but "/Kestrova/IDFP/" does not, because a
// longer path fails the final length check.
bool PathMatches(const std::string& path, const char* routePath) {
    size_t i = 0;
    for (; routePath[i] != '\0'; ++i) {
        if (i >= path.size()) return false;
        char a = path[i], b = routePath[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return i == path.size();
}

void HttpEventHandler(HttpConnection* conn, const HttpRequest& request) {
    RequestInFlight counted;
    for (const Route& route : kRoutes) {
        if (PathMatches(request.path, route.path)) {
            // A matched path stops the search, even when its handler is null and no reply is
            // written.
            if (route.handler != nullptr) route.handler(conn, request);
            return;
        }
    }
}

uint32_t RequestsInFlight() { return g_inFlight.load(); }

// Polls every 10 ms and returns true as soon as the count is zero. With a timeout of 0 it returns
// false at once while any request remains.
bool WaitForRequestsToEnd(uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (g_inFlight.load() != 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
