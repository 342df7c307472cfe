/*
 * Builds the IC-card route's reply bodies and data fragments by filling printf-style templates
 * through FormatText, then hands the two block replies to SendReplyBody. Block data, IDSnr text
 * and port names go through JsonEscape first, while the ICSnr text is inserted as given.
 */
#include "ic_reply.h"

#include "reply.h"
#include "text_format.h"

const char kTextNoSerialPort[] = "No Find Com";

namespace {

// The member line "\t\"data\": " ends with a blank, as pages have always seen it.
const char kIcReadTemplate[] =
    "{\n\t\"ret\":%d,\n\t\"dev\":%d,\n\t\"data\": \n\t{\n\t\t\"ICdata\": \"%s\",\n\t\t\"ICid\": %u\n\t}\n}";
const char kIcWriteTemplate[] =
    "{\n\t\"ret\":%d,\n\t\"dev\":%d,\n\t\"data\": \n\t{\n\t\t\"ICid\": %u\n\t}\n}";

const char kDataIcSerial[] = "{\"ICSnr\":\"%s\"}";
const char kDataIdSerial[] = "{\"IDSnr\":\"%s\"}";

const char kPortListHead[] = "{\n\t\t\"AllCom\":\n\t\t\t[\n";
const char kPortListTail[] = "\t\t\t]\n\t\t}";
const char kPortLineHead[] = "\t\t\t\t{\"name\":\"";
const char kPortLineNext[] = "\"},\n";
const char kPortLineLast[] = "\"}\n";

}  // namespace

// The "dev" member is always 1, and snr is printed with %u as unsigned decimal.
std::string FormatIcReadReply(int ret, const IcBlockRequest& block) {
    return FormatText(kIcReadTemplate, ret, 1, JsonEscape(block.Data).c_str(),
                      static_cast<unsigned>(block.snr));
}

std::string FormatIcWriteReply(int ret, const IcBlockRequest& block) {
    return FormatText(kIcWriteTemplate, ret, 1, static_cast<unsigned>(block.snr));
}

void SendIcReadReply(HttpConnection* conn, int ret, const IcBlockRequest& block) {
    SendReplyBody(conn, FormatIcReadReply(ret, block));
}

void SendIcWriteReply(HttpConnection* conn, int ret, const IcBlockRequest& block) {
    SendReplyBody(conn, FormatIcWriteReply(ret, block));
}

std::string IcSerialData(const std::string& serial) { return FormatText(kDataIcSerial, serial.c_str()); }

std::string IdSerialData(const std::string& serial) {
    return FormatText(kDataIdSerial, JsonEscape(serial).c_str());
}

// Every name but the last ends with "\"},\n", so the array has no trailing comma: two names give
// one line ending in a comma and one without. An empty vector yields only head and tail, but
// FormatSerialPortList returns NoSerialPort before calling with one.
std::string SerialPortListData(const std::vector<std::string>& names) {
    std::string data = kPortListHead;
    for (size_t i = 0; i < names.size(); ++i) {
        data += kPortLineHead;
        data += JsonEscape(names[i]);
        data += i + 1 < names.size() ? kPortLineNext : kPortLineLast;
    }
    data += kPortListTail;
    return data;
}
