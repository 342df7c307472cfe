#include "ic_handler.h"

#include <string>

#include "ic_access.h"
#include "ic_codes.h"
#include "ic_reply.h"
#include "query.h"
#include "reply.h"
#include "route_common.h"
#include "serial_ports.h"

namespace {

// One request at a time; a second one gets ret 4 at once. The gate's lock
// is held only to test, set and clear the flag, never during an SDK call or
// a registry read. It lives as long as the process, so a request still under
// way at a stop never meets a destroyed lock.
RouteGate& IcRouteGate() {
    static RouteGate gate;
    return gate;
}

void ServeIcSerial(HttpConnection* conn, int port) {
    std::string serial;
    const int code = ReadIcSerial(port, &serial);
    if (code != IcRet::Ok) {
        SendErrorReply(conn, code, 1, "");
        return;
    }
    SendDataReply(conn, IcRet::Ok, IcSerialData(serial).c_str());
}

void ServeIdSerial(HttpConnection* conn, int port) {
    std::string serial;
    const int code = ReadIdSerial(port, &serial);
    if (code != IcRet::Ok) {
        SendErrorReply(conn, code, 1, "");
        return;
    }
    SendDataReply(conn, IcRet::Ok, IdSerialData(serial).c_str());
}

void ServeBlock(HttpConnection* conn, const HttpRequest& request, int command) {
    IcBlockRequest block;
    const int code =
        FillIcBlockRequest(request, command, &block) ? AccessIcBlock(&block, command) : IcRet::BadArgument;
    if (code != IcRet::Ok) {
        SendErrorReply(conn, code, 1, "");
        return;
    }
    if (command == IcCmd::ReadBlock)
        SendIcReadReply(conn, IcRet::Ok, block);
    else
        SendIcWriteReply(conn, IcRet::Ok, block);
}

void ServeSerialPorts(HttpConnection* conn) {
    std::string data;
    if (FormatSerialPortList(&data) != IcRet::Ok) {
        SendErrorReply(conn, IcRet::NoSerialPort, 1, kTextNoSerialPort);
        return;
    }
    SendDataReply(conn, IcRet::Ok, data.c_str());
}

}  // namespace

void HandleMfCard(HttpConnection* conn, const HttpRequest& request) {
    RouteGate& gate = IcRouteGate();
    if (!EnterGetRoute(conn, request, gate)) return;
    const int command = QueryInt(request, "CMD-URL");
    const int port = QueryInt(request, "iPort");
    switch (command) {
        case IcCmd::IcSerial:
            ServeIcSerial(conn, port);
            break;
        case IcCmd::IdSerial:
            ServeIdSerial(conn, port);
            break;
        case IcCmd::ReadBlock:
        case IcCmd::WriteBlock:
            ServeBlock(conn, request, command);
            break;
        case IcCmd::SerialPorts:
            ServeSerialPorts(conn);
            break;
        default:
            SendUrlError(conn);
            break;
    }
    LeaveRoute(gate);
}

void StartIcRoute() { LeaveRoute(IcRouteGate()); }

// Held busy from the stop on: a request that reaches the route after the
// service has stopped is refused at once instead of being served.
void StopIcRoute() { TryEnterRoute(IcRouteGate()); }
