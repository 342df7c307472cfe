#include "route_common.h"

#include "query.h"
#include "reply.h"

bool TryEnterRoute(RouteGate& gate) {
    std::lock_guard<std::mutex> hold(gate.lock);
    if (gate.busy) return false;
    gate.busy = true;
    return true;
}

void LeaveRoute(RouteGate& gate) {
    std::lock_guard<std::mutex> hold(gate.lock);
    gate.busy = false;
}

bool CheckDeviceNumber(HttpConnection* conn, const HttpRequest& request, RouteGate& gate) {
    int opDev = QueryInt(request, "OP-DEV");
    if (opDev != 1) {
        SendErrorReply(conn, kRetDeviceNumber, opDev, kTextDeviceError);
        LeaveRoute(gate);
        return false;
    }
    return true;
}

bool EnterGetRoute(HttpConnection* conn, const HttpRequest& request, RouteGate& gate) {
    if (request.method.empty()) return false;  // no reply at all
    if (request.method[0] != 'G') {
        SendErrorReply(conn, kRetOnlyGet, 1, kTextOnlyGet);
        return false;
    }
    if (!TryEnterRoute(gate)) {
        SendErrorReply(conn, kRetBusy, 1, kTextBusy);
        return false;
    }
    return CheckDeviceNumber(conn, request, gate);
}

void SendUrlError(HttpConnection* conn) { SendErrorReply(conn, kRetUrl, 1, kTextUrlError); }
