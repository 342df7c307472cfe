// civetweb stands in for the event manager: one listener per thread on the
// loopback interface, every request served on a worker thread while
// connections that wait for a request hold none, and the route code sees
// only HttpRequest / HttpConnection.
#include "http_server_win.h"

#include <kv_civetweb_glue.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "http_routes.h"
#include "service_state.h"
#include "trace.h"

std::atomic<LONG> ServerStopRequested{0};

namespace {

const int kPorts[2] = {24010, 24011};
// Pages and programs on this PC only: the card on the reader is nobody
// else's business.
const char kListenAddress[] = "127.0.0.1:";
// Workers serve requests only: a connection that has sent nothing yet, or
// was left open without a reply, waits in the glue's parking without a
// worker (civetweb_glue.c), up to the idle limit.
const char kWorkersPerPort[] = "64";
const unsigned kIdleLimitMs = 60000;
const char kIdleLimitText[] = "60000";
const char kCertificateFile[] = "ssl_cert.pem";
const char kBindError[] = "Error starting server on port %s\n";
const unsigned kPollMs = 200;
const int kTlsAttempts = 3;
const DWORD kTlsRetryMs = 200;
// Largest request body read (the fingerprint match body holds two images).
const size_t kMaxBody = 16u << 20;

std::once_flag g_libraryInit;

std::string ReadBody(struct mg_connection* c) {
    std::string body;
    char buf[8192];
    for (;;) {
        int n = mg_read(c, buf, sizeof buf);
        if (n <= 0) break;
        if (body.size() + static_cast<size_t>(n) > kMaxBody) break;
        body.append(buf, static_cast<size_t>(n));
    }
    return body;
}

int BeginRequest(struct mg_connection* c) {
    RequestInFlight counted;  // until the reply is written, for the stop's drain
    const struct mg_request_info* ri = mg_get_request_info(c);
    HttpRequest request;
    request.method = ri->request_method != nullptr ? ri->request_method : "";
    request.path = ri->local_uri_raw != nullptr ? ri->local_uri_raw : "";
    request.query = ri->query_string != nullptr ? ri->query_string : "";
    request.body = ReadBody(c);

    HttpConnection conn;
    HttpEventHandler(&conn, request);
    if (!conn.pending.empty()) {
        mg_write(c, conn.pending.data(), conn.pending.size());
    }
    if (conn.closeAfterSend) kv_mark_close(c);
    // Without a reply the connection stays open for the client's next
    // request until the client closes it (or the idle limit), parked
    // without its worker.
    if (conn.pending.empty()) kv_park_connection(c);
    return 200;
}

int LogMessage(const struct mg_connection*, const char* message) {
    Trace(TraceOutlet::Debug, message);
    return 1;  // nothing on the console
}

struct mg_context* StartListener(const std::string& port, const std::string& certificate) {
    std::vector<const char*> options = {
        "listening_ports",       port.c_str(),        "num_threads",
        kWorkersPerPort,         "enable_keep_alive", "yes",
        "keep_alive_timeout_ms", kIdleLimitText,      "request_timeout_ms",
        kIdleLimitText,          "decode_url",        "no",
    };
    if (!certificate.empty()) {
        options.push_back("ssl_certificate");
        options.push_back(certificate.c_str());
    }
    options.push_back(nullptr);
    struct mg_callbacks callbacks {};
    callbacks.begin_request = BeginRequest;
    callbacks.log_message = LogMessage;
    callbacks.exit_context = kv_exit_context;
    return mg_start(&callbacks, nullptr, options.data());
}

}  // namespace

DWORD WINAPI ServerThread(LPVOID param) {
    const int index = static_cast<int>(reinterpret_cast<intptr_t>(param));
    std::call_once(g_libraryInit, [] {
        mg_init_library(MG_FEATURES_TLS);
        kv_set_idle_limit_ms(kIdleLimitMs);
    });

    char port[16];
    std::snprintf(port, sizeof port, "%d", kPorts[index]);

    struct mg_context* ctx = nullptr;
    if (index == 1) {
        // TLS set-up has been seen to fail now and then on a loaded machine
        // with a good certificate; try it a few times before giving up on it.
        for (int attempt = 0; attempt < kTlsAttempts && ctx == nullptr; ++attempt) {
            if (attempt > 0) Sleep(kTlsRetryMs);
            ctx = StartListener(kListenAddress + std::string(port) + "s", ProgramFolder + kCertificateFile);
        }
        // An unusable certificate does not close the port: it keeps
        // accepting connections, without TLS.
        if (ctx == nullptr) ctx = StartListener(kListenAddress + std::string(port), std::string());
    } else {
        ctx = StartListener(kListenAddress + std::string(port), std::string());
    }
    if (ctx == nullptr) {
        TraceFormat(TraceOutlet::Error, kBindError, port);
        // Ends here without running destructors: the card reader's worker
        // and the other listener still run, and tearing their objects down
        // under them ended in std::terminate instead of status 1.
        std::fflush(nullptr);
        std::_Exit(1);
    }

    while (ServerStopRequested.load() == 0) Sleep(kPollMs);
    mg_stop(ctx);
    return 0;
}
