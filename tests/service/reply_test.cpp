// Reply bytes of the general writers, chunk framing, JSON escaping.
#include <gtest/gtest.h>

#include <string>

#include "reply.h"

namespace {

// Tests check the exact bytes that the reply writers append to an HttpConnection's pending buffer:
// one fixed header, then the body as a single chunk, then a zero-size terminating chunk. BodyOf
// undoes that framing and returns the body, so most tests compare only the JSON text. Framing
// tests check the chunk-size line itself, and escaping tests call JsonEscape directly and through
// SendErrorReply.
const std::string kHeader =
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/plain\r\n"
    "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n";

// Splits header + one chunk + terminating chunk; fails the test on any
// other shape.
std::string BodyOf(const HttpConnection& conn) {
    EXPECT_TRUE(conn.closeAfterSend);
    const std::string& raw = conn.pending;
    EXPECT_EQ(raw.compare(0, kHeader.size(), kHeader), 0) << raw;
    size_t lineEnd = raw.find("\r\n", kHeader.size());
    std::string sizeLine = raw.substr(kHeader.size(), lineEnd - kHeader.size());
    // The size line is hex, so "31" parses to 49.
    size_t size = std::stoul(sizeLine, nullptr, 16);
    std::string body = raw.substr(lineEnd + 2, size);
    // Whatever follows the declared size must be the chunk's CRLF plus the terminator; a wrong
    // size fails here.
    EXPECT_EQ(raw.substr(lineEnd + 2 + size), "\r\n0\r\n\r\n");
    return body;
}

TEST(ReplyWriters, ErrorReplyBytes) {
    HttpConnection conn;
    SendErrorReply(&conn, 4, 1, "Device is Busy.");
    const std::string body = "{\n\t\"ret\":4,\n\t\"dev\":1,\n\t\"data\":\"Device is Busy.\"\n}";
    // The body is 49 bytes long, which is 0x31 in hex, so the size line reads "31".
    EXPECT_EQ(conn.pending, kHeader + "31\r\n" + body + "\r\n0\r\n\r\n");
}

TEST(ReplyWriters, DataReplyPutsDataUnquotedWithDevOne) {
    HttpConnection conn;
    // The data argument is inserted as given, so the caller supplies its quotes.
    SendDataReply(&conn, -106, "\"abc\"");
    EXPECT_EQ(BodyOf(conn), "{\n\t\"ret\":-106,\n\t\"dev\":1,\n\t\"data\":\"abc\"\n}");
}

TEST(ReplyWriters, InfoReplyKeepsTrailingBlankAndHasNoDev) {
    HttpConnection conn;
    SendInfoReply(&conn, "2024-05-06 07:08:09", "2024-05-06 07:09:10");
    EXPECT_EQ(BodyOf(conn),
              "{\n\t\"ret\":0,\n\t\"data\": \n\t{\n\t\t\"server_version\": \"2.0.20\",\n"
              "\t\t\"start\": \"2024-05-06 07:08:09\",\n\t\t\"now\": \"2024-05-06 07:09:10\"\n\t}\n}");
}

TEST(ReplyFraming, ChunkSizeIsUpperCaseHexWithoutLeadingZeros) {
    struct Case {
        size_t size;
        const char* line;
    };
    // For example, 419 is 256 + 160 + 3, which is 0x1A3.
    const Case cases[] = {{419, "1A3"}, {1, "1"}, {15, "F"}, {16, "10"}, {0xABCDE, "ABCDE"}};
    for (const Case& c : cases) {
        HttpConnection conn;
        SendReplyBody(&conn, std::string(c.size, 'x'));
        EXPECT_EQ(conn.pending.substr(kHeader.size(), std::string(c.line).size() + 2),
                  std::string(c.line) + "\r\n")
            << c.size;
        EXPECT_EQ(BodyOf(conn).size(), c.size);
    }
}

TEST(ReplyFraming, EmptyBodyStillHasChunkThenTerminator) {
    HttpConnection conn;
    SendReplyBody(&conn, "");
    // An empty body still gets a zero-size chunk, which is then followed by the real terminator.
    EXPECT_EQ(conn.pending, kHeader + "0\r\n\r\n0\r\n\r\n");
}

TEST(JsonEscaping, OrdinaryTextUnchangedSpecialCharactersEscaped) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"Device is Busy.", "Device is Busy."},
        {"\xE5\xBC\xA0\xE4\xB8\x89", "\xE5\xBC\xA0\xE4\xB8\x89"},  // UTF-8 passes through
        {"a\"b", "a\\\"b"},
        {"C:\\x", "C:\\\\x"},
        {"l1\nl2\r\t", "l1\\nl2\\r\\t"},
        {std::string("\x01\x1f", 2), "\\u0001\\u001f"},
    };
    for (const Case& c : cases) EXPECT_EQ(JsonEscape(c.in), c.out) << c.in;
}

TEST(JsonEscaping, ErrorTextWithQuoteStaysValidJson) {
    HttpConnection conn;
    SendErrorReply(&conn, 1, 1, "say \"hi\"\\");
    EXPECT_EQ(BodyOf(conn), "{\n\t\"ret\":1,\n\t\"dev\":1,\n\t\"data\":\"say \\\"hi\\\"\\\\\"\n}");
}

}  // namespace
