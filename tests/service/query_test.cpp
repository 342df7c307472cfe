// Query-value reading rules, path matching, the time format and the common
// checks in front of every device route.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "http_routes.h"
#include "local_time.h"
#include "query.h"
#include "route_common.h"

namespace {

// Builds a request for the identity-card scan path; only `query` and `method` vary between tests.
HttpRequest Request(const std::string& query, const std::string& method = "GET") {
    HttpRequest r;
    r.method = method;
    r.path = "/Kestrova/ScanReadIdCardInfo";
    r.query = query;
    return r;
}

TEST(QueryValues, DecodingAndLookupRules) {
    struct Case {
        const char* query;
        const char* name;
        const char* text;
        int number;
    };
    // Each case gives a query, the name to look up, the decoded text expected and the integer that
    // QueryInt should take from it.
    const Case cases[] = {
        {"OP-DEV=1&CMD-URL=4", "CMD-URL", "4", 4},
        {"op-dev=7", "OP-DEV", "7", 7},            // names compared without case
        {"OP-DEV=2&OP-DEV=3", "OP-DEV", "2", 2},   // first occurrence wins
        {"XOP-DEV=9&OP-DEV=5", "OP-DEV", "5", 5},  // whole names only
        {"TIMEOUT=1x", "TIMEOUT", "1x", 1},        // leading digits count
        {"a=b+c", "a", "b c", 0},                  // "+" is a blank
        {"a=%41%4a", "a", "AJ", 0},                // percent escapes, either case
        {"a=%4", "a", "", 0},                      // malformed escape: nothing decoded
        {"a=x%zz", "a", "x", 0},                   // bytes before it stay
        {"CMD-URL=", "CMD-URL", "", 0},
        {"", "OP-DEV", "", 0},
        {"OP-DEV", "OP-DEV", "", 0},  // no "=": missing
        {"SUB-CMD=-12", "SUB-CMD", "-12", -12},
    };
    for (const Case& c : cases) {
        HttpRequest r = Request(c.query);
        EXPECT_EQ(QueryText(r, c.name), c.text) << c.query;
        // QueryInt reads the leading digits and an optional minus sign ("1x" gives 1, "-12" gives
        // -12), and gives 0 when the value is missing or has no digits.
        EXPECT_EQ(QueryInt(r, c.name), c.number) << c.query;
    }
}

TEST(QueryValues, LongValueIsCutAt255Bytes) {
    std::string value(300, '7');
    HttpRequest r = Request("v=" + value + "&w=1");
    // Values are cut at 255 bytes: 300 sevens come back as 255.
    EXPECT_EQ(QueryText(r, "v"), std::string(255, '7'));
    char buf[8];
    std::memset(buf, 0, sizeof buf);
    // With an 8-byte buffer, GetHttpVar returns a negative value to report the cut, but still
    // keeps 7 bytes and a NUL.
    EXPECT_LT(GetHttpVar(r.query, "v", buf, sizeof buf), 0);  // cut: reported, bytes kept
    EXPECT_STREQ(buf, "7777777");
    // The cut value does not hide the next pair; `w` is still found.
    EXPECT_EQ(QueryInt(r, "w"), 1);
}

TEST(PathMatch, LengthAndCaseRules) {
    struct Case {
        const char* path;
        bool match;
    };
    const Case cases[] = {
        {"/Kestrova/info", true},   {"/KESTROVA/INFO", true},    {"/kestrova/Info", true},
        {"/Kestrova/info/", false}, {"/Kestrova/inf", false},    {"", false},
        {"/Kestrova/infoo", false}, {"/Kestrova%2Finfo", false},
    };
    // Paths match only at the full length and without regard to case; a trailing slash, a short or
    // long path and an escaped slash all fail.
    for (const Case& c : cases) EXPECT_EQ(PathMatches(c.path, "/Kestrova/info"), c.match) << c.path;
}

TEST(Routes, UnknownPathAndUnattachedRoutesGetNoReply) {
    for (const char* path : {"/", "/Kestrova/info/", "/Kestrova", "/other"}) {
        HttpConnection conn;
        HttpRequest r = Request("");
        r.path = path;
        // Unknown paths, and routes not attached in this test binary, leave nothing queued on the
        // connection.
        HttpEventHandler(&conn, r);
        EXPECT_TRUE(conn.pending.empty()) << path;
    }
}

TEST(Routes, InfoAnswersAnyMethodIncludingEmpty) {
    for (const char* method : {"GET", "POST", "", "get", "DELETE"}) {
        HttpConnection conn;
        HttpRequest r = Request("x=1", method);
        r.path = "/KESTROVA/info";
        HttpEventHandler(&conn, r);
        // The info route answers every method, the empty one included, unlike the GET-only routes.
        EXPECT_NE(conn.pending.find("\"server_version\": \"2.0.20\""), std::string::npos) << method;
    }
}

TEST(TimeStamp, FieldsPaddedYearAsIs) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 4;
    t.tm_mday = 6;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    // tm_year counts from 1900 and tm_mon from 0, so tm_mon 4 prints as 05; the other fields are
    // padded to two digits.
    EXPECT_EQ(FormatTimeStamp(t), "2024-05-06 07:08:09");
    t.tm_year = 99999 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 59;
    // The year is printed as it is, neither padded nor cut: 99999 stays five digits.
    EXPECT_EQ(FormatTimeStamp(t), "99999-12-31 23:59:59");
    t.tm_year = 5 - 1900;
    // Year 5 prints as "5", with no leading zeros.
    EXPECT_EQ(FormatTimeStamp(t).substr(0, 2), "5-");
}

std::string BodyText(const HttpConnection& c) {
    // Takes the text from the first "{" to the last "}"; it is empty when nothing was queued.
    size_t start = c.pending.find("{");
    return start == std::string::npos ? std::string()
                                      : c.pending.substr(start, c.pending.rfind("}") - start + 1);
}

TEST(CommonChecks, OrderAndCodes) {
    struct Case {
        const char* method;
        const char* query;
        bool proceeds;
        const char* body;
    };
    // The checks run in order: an empty method queues nothing; any other non-G method gets -2000
    // with dev 1, even when OP-DEV is 7; then the device number is checked, echoing it (0 when
    // missing). "op-dev=1x" passes because the name is matched without case and its leading digits
    // give 1.
    const Case cases[] = {
        {"", "OP-DEV=1", false, ""},
        {"get", "OP-DEV=1", false,
         "{\n\t\"ret\":-2000,\n\t\"dev\":1,\n\t\"data\":\"Only Support 'GET' method\"\n}"},
        {"POST", "OP-DEV=7", false,
         "{\n\t\"ret\":-2000,\n\t\"dev\":1,\n\t\"data\":\"Only Support 'GET' method\"\n}"},
        {"GET", "", false, "{\n\t\"ret\":5,\n\t\"dev\":0,\n\t\"data\":\"Number of Device error\"\n}"},
        {"GET", "OP-DEV=7", false, "{\n\t\"ret\":5,\n\t\"dev\":7,\n\t\"data\":\"Number of Device error\"\n}"},
        {"GX", "OP-DEV=1", true, ""},
        {"GET", "op-dev=1x", true, ""},
    };
    for (const Case& c : cases) {
        RouteGate gate;
        HttpConnection conn;
        bool proceeds = EnterGetRoute(&conn, Request(c.query, c.method), gate);
        EXPECT_EQ(proceeds, c.proceeds) << c.method << " " << c.query;
        EXPECT_EQ(BodyText(conn), c.body) << c.method << " " << c.query;
        // Only a request that proceeds sets `busy`; a refused one leaves the gate free.
        EXPECT_EQ(gate.busy, c.proceeds) << "the flag is held only by a request that proceeds";
    }
}

TEST(CommonChecks, SecondRequestFindsRouteBusyUntilFirstLeaves) {
    RouteGate gate;
    HttpConnection first, second, third;
    ASSERT_TRUE(EnterGetRoute(&first, Request("OP-DEV=1"), gate));
    // The second entry finds `busy` set and is answered with code 4.
    EXPECT_FALSE(EnterGetRoute(&second, Request("OP-DEV=1"), gate));
    EXPECT_EQ(BodyText(second), "{\n\t\"ret\":4,\n\t\"dev\":1,\n\t\"data\":\"Device is Busy.\"\n}");
    EXPECT_TRUE(gate.busy) << "a busy answer must not clear the holder's flag";
    // LeaveRoute frees the gate, so the third request can enter.
    LeaveRoute(gate);
    EXPECT_TRUE(EnterGetRoute(&third, Request("OP-DEV=1"), gate));
}

}  // namespace
