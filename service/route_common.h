// The checks every device route makes before its own commands, and the
// busy flag that lets each route serve one request at a time.
#pragma once

#include <mutex>

#include "http_types.h"

// A route's busy flag under its own lock. A request that finds it set is
// answered "busy" at once; nothing waits or queues.
struct RouteGate {
    std::mutex lock;
    bool busy = false;
};

// Sets the flag when clear; false when another request holds it.
bool TryEnterRoute(RouteGate& gate);
void LeaveRoute(RouteGate& gate);

// Common entry for the GET-only device routes: empty method (no reply),
// method not beginning with 'G' (-2000), busy (4), OP-DEV not 1 (5).
// Returns true when the caller now holds the gate, must serve the command
// (CMD-URL) and then call LeaveRoute; false when the request is finished.
bool EnterGetRoute(HttpConnection* conn, const HttpRequest& request, RouteGate& gate);

// The part of the entry after the gate was taken: OP-DEV must be 1, else
// ret 5 with dev set to the value received and the gate is released.
bool CheckDeviceNumber(HttpConnection* conn, const HttpRequest& request, RouteGate& gate);

// ret 6 "URL error" for a CMD-URL that names no command of the route.
void SendUrlError(HttpConnection* conn);
