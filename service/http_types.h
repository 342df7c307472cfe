// Request and connection records shared by the HTTP front end and the routes.
// Platform-free: the civetweb glue fills them, route code and tests use them.
#pragma once

#include <atomic>
#include <string>

// One parsed request, as received (path without the query, raw query text).
struct HttpRequest {
    std::string method;
    std::string path;
    std::string query;
    std::string body;
};

// A connection's outgoing side. Reply writers only queue bytes here; the
// connection's own thread sends them once the route handler has returned,
// so a worker thread that answers for a waiting handler never touches the
// socket.
struct HttpConnection {
    std::string pending;
    bool closeAfterSend = false;
};
