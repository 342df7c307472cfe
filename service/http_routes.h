// Path matching and the route table of the card service.
#pragma once

#include <cstdint>

#include "http_types.h"

// Shape of a device route handler: writes at most one reply, or none.
using RouteHandler = void (*)(HttpConnection* conn, const HttpRequest& request);

// Same length and equal characters, ASCII letters compared without case.
bool PathMatches(const std::string& path, const char* routePath);

// Serves one request. Leaves conn->pending empty when no reply is due (an
// unknown path, an empty method on a device route, ...).
void HttpEventHandler(HttpConnection* conn, const HttpRequest& request);

// Counts a request in flight for as long as it exists; the front end holds
// one until the reply has been written.
struct RequestInFlight {
    RequestInFlight();
    ~RequestInFlight();
    RequestInFlight(const RequestInFlight&) = delete;
    RequestInFlight& operator=(const RequestInFlight&) = delete;
};

// Requests inside HttpEventHandler (or counted by the front end) right now. The service's teardown waits
// (bounded) for them to end before it takes the devices away.
uint32_t RequestsInFlight();
bool WaitForRequestsToEnd(uint32_t timeoutMs);
