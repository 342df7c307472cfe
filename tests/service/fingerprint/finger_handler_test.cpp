// The fingerprint route "/Kestrova/IDFP" with fake libraries: the reply
// bytes of every command and failure, the two sides' busy flags, methods.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "base64.h"
#include "fake_finger_libs.h"
#include "finger_handler.h"
#include "http_routes.h"

namespace {

// Every reply's header: the body goes chunked and the connection closes after it.
const std::string kHeader =
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/plain\r\n"
    "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n";

std::string Framed(const std::string& body) {
    char size[16];
    // The chunk size is upper-case hex without padding, so a 26-byte body gives 1A; the zero chunk
    // ends the reply.
    std::snprintf(size, sizeof size, "%lX", static_cast<unsigned long>(body.size()));
    return kHeader + size + "\r\n" + body + "\r\n0\r\n\r\n";
}

// Failure bodies put a newline and a tab before each key; dev echoes the requested OP-DEV, 0 when
// it is absent.
std::string Error(int ret, int dev, const std::string& text) {
    return "{\n\t\"ret\":" + std::to_string(ret) + ",\n\t\"dev\":" + std::to_string(dev) +
           ",\n\t\"data\":\"" + text + "\"\n}";
}

std::string Data(const std::string& data) {
    return "{\n\t\"ret\":0,\n\t\"dev\":1,\n\t\"data\":" + data + "\n}";
}

// Runs the route on a fresh connection and returns the bytes queued on it; an empty string means
// no reply.
std::string Serve(const std::string& method, const std::string& query, const std::string& body = "") {
    HttpConnection conn;
    HttpRequest request{method, "/Kestrova/IDFP", query, body};
    HttpEventHandler(&conn, request);
    return conn.pending;
}

std::string Encode(const uint8_t* data, size_t n) {
    std::string text(Base64EncodedSize(static_cast<uint32_t>(n)), '\0');
    text.resize(static_cast<size_t>(Base64Encode(data, static_cast<uint32_t>(n), &text[0])));
    return text;
}

// The base64 texts of the fake sensor's 256 x 360 image and its feature.
std::string ImageText() {
    std::vector<uint8_t> image(92160);
    for (int r = 0; r < 360; ++r)
        for (int c = 0; c < 256; ++c) image[static_cast<size_t>(r) * 256 + c] = FakePixel(r, c);
    return Encode(image.data(), image.size());
}

std::string FeatureText() {
    std::vector<uint8_t> feature(512);
    for (int i = 0; i < 512; ++i) feature[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 11 + 5);
    return Encode(feature.data(), feature.size());
}

// The JPEG text out of a capture reply's body.
std::string JpegTextOf(const std::string& reply) {
    // Reads up to the next quote, since base64 text holds none.
    const std::string key = "\"jpgBase64\":\"";
    const size_t at = reply.find(key);
    if (at == std::string::npos) return "";
    const size_t end = reply.find('"', at + key.size());
    return reply.substr(at + key.size(), end - at - key.size());
}

class FingerRoute : public ::testing::Test {
  protected:
    // Each test configures the fakes after this reset and before its FakeFingerprintRun.
    void SetUp() override { ResetFakes(); }
};

TEST_F(FingerRoute, RepliesOfEveryCommand) {
    FakeFingerprintRun run;
    const std::string image = ImageText();

    const std::string captured = Serve("GET", "OP-DEV=1&CMD-URL=1");
    // The JPEG text is taken from this reply and must come back identical from the extraction
    // command.
    const std::string jpeg = JpegTextOf(captured);
    ASSERT_FALSE(jpeg.empty());
    EXPECT_EQ(captured, Framed(Data("{\"rawBase64\":\"" + image + "\",\n\t\"jpgBase64\":\"" + jpeg + "\"}")));

    EXPECT_EQ(Serve("GET", "OP-DEV=1&CMD-URL=2"),
              Framed(Data("{\"feature\":\"" + FeatureText() + "\",\n\t\"rawBase64\":\"" + image +
                          "\",\n\t\"jpgBase64\":\"" + jpeg + "\"}")));

    const std::string body = "{\"rawBase64\":\"" + image + "\",\"feature\":\"" + FeatureText() + "\"}";
    // The score is the library's score times 100 cut to an integer: 0.8765 gives 87, and 0.57f,
    // stored just below 0.57, gives 56.
    EXPECT_EQ(Serve("POST", "OP-DEV=1&CMD-URL=3", body), Framed(Data("{\"score\":87}")));
    FakeAlgorithm().score = 0.57f;
    const std::string features = "{\"verFeature\":\"" + FeatureText() + "\",\"regFeature\":\"\"}";
    // PUT with command 4 matches two features; an empty regFeature still gets a score.
    EXPECT_EQ(Serve("PUT", "OP-DEV=1&CMD-URL=4", features), Framed(Data("{\"score\":56}")));
}

TEST_F(FingerRoute, FailureReplies) {
    struct Case {
        const char* name;
        std::string method, query, body;
        std::string reply;  // empty: no reply at all
    };
    // A missing, array or null body gives 6, 212 or 211 with empty text; OPTIONS, HEAD and a
    // lower-case or empty method get no reply.
    const Case cases[] = {
        {"OP-DEV missing", "GET", "CMD-URL=1", "", Framed(Error(5, 0, "Number of Device error"))},
        {"OP-DEV 7 on POST", "POST", "OP-DEV=7&CMD-URL=3", "{}",
         Framed(Error(5, 7, "Number of Device error"))},
        {"GET with a match command", "GET", "OP-DEV=1&CMD-URL=3", "", Framed(Error(6, 1, "URL error"))},
        {"POST with a capture command", "POST", "OP-DEV=1&CMD-URL=1", "", Framed(Error(6, 1, "URL error"))},
        {"match without a body", "POST", "OP-DEV=1&CMD-URL=3", "", Framed(Error(6, 1, ""))},
        {"match body an array", "POST", "OP-DEV=1&CMD-URL=3", "[]", Framed(Error(212, 1, ""))},
        {"match body null", "POST", "OP-DEV=1&CMD-URL=4", "null", Framed(Error(211, 1, ""))},
        {"extraction fails", "GET", "OP-DEV=1&CMD-URL=2", "", Framed(Error(210, 1, ""))},
        {"OPTIONS", "OPTIONS", "OP-DEV=1&CMD-URL=1", "", ""},
        {"HEAD", "HEAD", "OP-DEV=1&CMD-URL=1", "", ""},
        {"lower-case get", "get", "OP-DEV=1&CMD-URL=1", "", ""},
        {"empty method", "", "OP-DEV=1&CMD-URL=1", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetFakes();
        // Extraction fails in every case; only command 2 reaches it, giving 210.
        FakeAlgorithm().extractResult = 0;
        FakeFingerprintRun run;
        EXPECT_EQ(Serve(c.method, c.query, c.body), c.reply);
    }
}

TEST_F(FingerRoute, MissingLibraries) {
    FakeSensor().present = false;
    FakeAlgorithm().present = false;
    FakeFingerprintRun run;
    const std::string complete = "{\"rawBase64\":\"\",\"feature\":\"\"}";
    // Without the sensor a capture answers 203; a body lacking its fields gets 211 before the
    // libraries are checked, and a complete one then gets 204.
    EXPECT_EQ(Serve("GET", "OP-DEV=1&CMD-URL=1"), Framed(Error(203, 1, "")));
    EXPECT_EQ(Serve("POST", "OP-DEV=1&CMD-URL=3", "{}"), Framed(Error(211, 1, "")));
    EXPECT_EQ(Serve("POST", "OP-DEV=1&CMD-URL=3", complete), Framed(Error(204, 1, "")));
}

TEST_F(FingerRoute, EachSideServesOneRequestAndTheOtherSideGoesOn) {
    FakeSensor().blockCapture = true;
    FakeFingerprintRun run;
    auto first = std::async(std::launch::async, [] { return Serve("GET", "OP-DEV=1&CMD-URL=1"); });
    ASSERT_TRUE(WaitForBlockedCapture(5000));
    // Same side: refused at once, whatever the command.
    EXPECT_EQ(Serve("GET", "OP-DEV=1&CMD-URL=2"), Framed(Error(4, 1, "Device is Busy.")));
    EXPECT_EQ(Serve("GET", "OP-DEV=3&CMD-URL=9"), Framed(Error(4, 1, "Device is Busy.")));
    // The other side is served meanwhile.
    EXPECT_EQ(Serve("POST", "OP-DEV=1&CMD-URL=3", "{\"rawBase64\":\"\",\"feature\":\"\"}"),
              Framed(Data("{\"score\":87}")));
    // The match on the other side finished while the capture was still blocked.
    ReleaseCapture();
    EXPECT_NE(first.get().find("\"rawBase64\""), std::string::npos);
    // Released after its reply.
    FakeSensor().blockCapture = false;
    // A new capture succeeding shows the busy flag was cleared once the first reply was written.
    EXPECT_NE(Serve("GET", "OP-DEV=1&CMD-URL=1").find("\"rawBase64\""), std::string::npos);
}

}  // namespace
