/*
 * Holds the entry checks shared by the GET device routes and the per-route busy gate.
 * EnterGetRoute tests the method first, then takes the gate, then checks OP-DEV. A rejected method
 * therefore never touches the gate, and a wrong device number releases the gate before returning.
 */
#include "route_common.h"

#include "query.h"
#include "reply.h"
#include "route_codes.h"

const char kTextOnlyGet[] = "Only Support 'GET' method";
const char kTextBusy[] = "Device is Busy.";
const char kTextDeviceError[] = "Number of Device error";
const char kTextUrlError[] = "URL error";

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

// The value QueryInt returns is sent back as dev, so OP-DEV=3 is answered with ret 5 and dev 3.
bool CheckDeviceNumber(HttpConnection* conn, const HttpRequest& request, RouteGate& gate) {
    int opDev = QueryInt(request, "OP-DEV");
    if (opDev != 1) {
        SendErrorReply(conn, CommonRet::DeviceNumberWrong, opDev, kTextDeviceError);
        LeaveRoute(gate);
        return false;
    }
    return true;
}

bool EnterGetRoute(HttpConnection* conn, const HttpRequest& request, RouteGate& gate) {
    if (request.method.empty()) return false;  // no reply at all
    // Only the first letter is checked, so any method name beginning with G passes.
    if (request.method[0] != 'G') {
        SendErrorReply(conn, CommonRet::MethodNotGet, 1, kTextOnlyGet);
        return false;
    }
    if (!TryEnterRoute(gate)) {
        SendErrorReply(conn, CommonRet::Busy, 1, kTextBusy);
        return false;
    }
    return CheckDeviceNumber(conn, request, gate);
}

void SendUrlError(HttpConnection* conn) { SendErrorReply(conn, CommonRet::UnknownCommand, 1, kTextUrlError); }
