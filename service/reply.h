// Reply framing and the general JSON reply writers of the card service.
#pragma once

#include <string>
#include <string_view>

#include "http_types.h"

// Fixed reply header: every reply has status 200 and closes the connection.
extern const char kReplyHeader[];

// Version shown by the information route.
extern const char kServerVersion[];

// Texts of the codes common to all device routes.
extern const char kTextOnlyGet[];      // ret -2000
extern const char kTextBusy[];         // ret 4
extern const char kTextDeviceError[];  // ret 5
extern const char kTextUrlError[];     // ret 6

enum CommonCode {
    kRetOk = 0,
    kRetBusy = 4,
    kRetDeviceNumber = 5,
    kRetUrl = 6,
    kRetOnlyGet = -2000,
};

// Escapes what JSON cannot carry inside quotes (double quote, backslash,
// control characters); every other byte, UTF-8 included, passes unchanged.
std::string JsonEscape(std::string_view text);

// printf-style formatting into a std::string of any length.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Queues header, the body as one chunk, the terminating chunk, and marks the
// connection to be closed once everything is sent.
void SendReplyBody(HttpConnection* conn, const std::string& body);

void SendInfoReply(HttpConnection* conn, const char* start, const char* now);
void SendErrorReply(HttpConnection* conn, int ret, int dev, const char* text);
// `data` goes in unquoted and must itself be one JSON value.
void SendDataReply(HttpConnection* conn, int ret, const char* data);
