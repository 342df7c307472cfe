// Reply framing and the general JSON reply writers of the card service.
#pragma once

#include <string>
#include <string_view>

#include "http_types.h"

// Fixed reply header: every reply has status 200 and closes the connection.
extern const char kReplyHeader[];

// Version shown by the information route.
extern const char kServerVersion[];

// Escapes what JSON cannot carry inside quotes (double quote, backslash,
// control characters); every other byte, UTF-8 included, passes unchanged.
std::string JsonEscape(std::string_view text);

// Queues header, the body as one chunk, the terminating chunk, and marks the
// connection to be closed once everything is sent.
void SendReplyBody(HttpConnection* conn, const std::string& body);

void SendInfoReply(HttpConnection* conn, const char* start, const char* now);
void SendErrorReply(HttpConnection* conn, int ret, int dev, const char* text);
// `data` goes in unquoted and must itself be one JSON value.
void SendDataReply(HttpConnection* conn, int ret, const char* data);
