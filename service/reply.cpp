/*
 * Builds every reply as one chunked HTTP/1.1 response appended to the connection's pending output:
 * the fixed header, the JSON body as a single chunk, then the zero-size chunk. The info, error and
 * data writers fill printf-style JSON templates through FormatText and pass the text to
 * SendReplyBody. They escape the texts they place inside quotes with JsonEscape.
 */
#include "reply.h"

#include <cstdio>

#include "text_format.h"

const char kReplyHeader[] =
    "HTTP/1.1 200 OK\r\n"
    "Transfer-Encoding: chunked\r\n"
    "Content-Type: text/plain\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Connection: close\r\n"
    "\r\n";

const char kServerVersion[] = "2.0.20";

namespace {

const char kInfoTemplate[] =
    "{\n"
    "\t\"ret\":0,\n"
    "\t\"data\": \n"
    "\t{\n"
    "\t\t\"server_version\": \"%s\",\n"
    "\t\t\"start\": \"%s\",\n"
    "\t\t\"now\": \"%s\"\n"
    "\t}\n"
    "}";

const char kErrorTemplate[] = "{\n\t\"ret\":%d,\n\t\"dev\":%d,\n\t\"data\":\"%s\"\n}";
const char kDataTemplate[] = "{\n\t\"ret\":%d,\n\t\"dev\":%d,\n\t\"data\":%s\n}";

}  // namespace

std::string JsonEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

void SendReplyBody(HttpConnection* conn, const std::string& body) {
    conn->pending += kReplyHeader;
    // The chunk size is written in hexadecimal without leading zeros, so a 300-byte body gives 12C
    // followed by CRLF.
    conn->pending += FormatText("%lX\r\n", static_cast<unsigned long>(body.size()));
    conn->pending += body;
    conn->pending += "\r\n";
    // The zero-size chunk and the blank line after it end the chunked body.
    conn->pending += FormatText("%lX\r\n", 0UL);
    conn->pending += "\r\n";
    conn->closeAfterSend = true;
}

void SendInfoReply(HttpConnection* conn, const char* start, const char* now) {
    SendReplyBody(
        conn, FormatText(kInfoTemplate, kServerVersion, JsonEscape(start).c_str(), JsonEscape(now).c_str()));
}

void SendErrorReply(HttpConnection* conn, int ret, int dev, const char* text) {
    SendReplyBody(conn, FormatText(kErrorTemplate, ret, dev, JsonEscape(text).c_str()));
}

void SendDataReply(HttpConnection* conn, int ret, const char* data) {
    // dev is always 1 here, and data is inserted without escaping or quotes.
    SendReplyBody(conn, FormatText(kDataTemplate, ret, 1, data));
}
