// civetweb stands in for the event manager: one listener per thread on
// every IPv4 interface, every connection served on a worker thread of its
// own, and the route code sees only HttpRequest / HttpConnection.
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
    // request until the client closes it.
    return 200;
}

int LogMessage(const struct mg_connection*, const char* message) {
    Trace(TraceOutlet::Debug, message);
    return 1;  // nothing on the console
}

struct mg_context* StartListener(const std::string& port, const std::string& certificate) {
    std::vector<const char*> options = {
        "listening_ports",       port.c_str(), "num_threads",        "64",     "enable_keep_alive", "yes",
        "keep_alive_timeout_ms", "600000",     "request_timeout_ms", "600000", "decode_url",        "no",
    };
    if (!certificate.empty()) {
        options.push_back("ssl_certificate");
        options.push_back(certificate.c_str());
    }
    options.push_back(nullptr);
    struct mg_callbacks callbacks {};
    callbacks.begin_request = BeginRequest;
    callbacks.log_message = LogMessage;
    return mg_start(&callbacks, nullptr, options.data());
}

}  // namespace

DWORD WINAPI ServerThread(LPVOID param) {
    const int index = static_cast<int>(reinterpret_cast<intptr_t>(param));
    std::call_once(g_libraryInit, [] { mg_init_library(MG_FEATURES_TLS); });

    char port[16];
    std::snprintf(port, sizeof port, "%d", kPorts[index]);

    struct mg_context* ctx = nullptr;
    if (index == 1) {
        // TLS set-up has been seen to fail now and then on a loaded machine
        // with a good certificate; try it a few times before giving up on it.
        for (int attempt = 0; attempt < kTlsAttempts && ctx == nullptr; ++attempt) {
            if (attempt > 0) Sleep(kTlsRetryMs);
            ctx = StartListener(std::string(port) + "s", ProgramFolder + kCertificateFile);
        }
        // An unusable certificate does not close the port: it keeps
        // accepting connections, without TLS.
        if (ctx == nullptr) ctx = StartListener(port, std::string());
    } else {
        ctx = StartListener(port, std::string());
    }
    if (ctx == nullptr) {
        TraceFormat(TraceOutlet::Error, kBindError, port);
        std::exit(1);
    }

    while (ServerStopRequested.load() == 0) Sleep(kPollMs);
    mg_stop(ctx);
    return 0;
}
