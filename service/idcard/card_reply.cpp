/*
 * Builds the identity-card route's reply bodies. The card reply fills a fixed JSON template with
 * ret 0. The SDK texts of Name, Sex, Nation, Address, IDIssued and ValidDate are converted from
 * ANSI to UTF-8, and every other field is copied as stored; all of them are JSON-escaped. The
 * other commands' success data are small JSON values, built by formatting or kept as constants,
 * and the failure texts are exported for the handler and the worker.
 */
#include "card_reply.h"

#include "reply.h"
#include "text_format.h"

const char kTextReadIdCard[] = "Read IDCard.";
const char kTextImageFailed[] = "Get JPGCard Faild";
const char kTextFingerFailed[] = "GetFPData Faild";
const char kTextVoiceFailed[] = "Fail";
// These constants are already quoted JSON strings, so they are sent as data unchanged.
const char kDataTimeoutSet[] = "\"Set Succsefull\"";
const char kDataTimeoutFailed[] = "\"Set Faild\"";
const char kDataVoiceSet[] = "{\"set\":\"successful\"}";

namespace {

const char kDataSamId[] = "{\"samid\":\"%s\"}";
const char kDataCardImage[] = "{\"base64jpg\":\"%s\"}";
const char kDataFeatures[] = "{\n\t\"feature1\":\"%s\",\n\t\"feature2\":\"%s\"\n}";

const char kCardReplyTemplate[] =
    "{\n\t\"ret\": %d,\n\t\"Certificate\":\n\t{\n"
    "\t\t\"Name\": \"%s\",\n"
    "\t\t\"Sex\": \"%s\",\n"
    "\t\t\"Nation\": \"%s\",\n"
    "\t\t\"Birthday\": \"%s\",\n"
    "\t\t\"Address\": \"%s\",\n"
    "\t\t\"IDNumber\": \"%s\",\n"
    "\t\t\"IDIssued\": \"%s\",\n"
    "\t\t\"IssuedData\": \"%s\",\n"
    "\t\t\"ValidDate\": \"%s\",\n"
    "\t\t\"Other\": \"%s\",\n"
    "\t\t\"CardNumber\": \"%s\",\n"
    "\t\t\"PhotoName\": \"%s\",\n"
    "\t\t\"Base64Photo\": \"%s\",\n"
    "\t\t\"ImageName\": \"%s\",\n"
    "\t\t\"Base64Image\": \"%s\",\n"
    "\t\t\"fp_feature1\": \"%s\",\n"
    "\t\t\"fp_feature2\": \"%s\"\n"
    "\t}\n}";

// Without a decoder the field comes out empty rather than as raw ANSI bytes.
std::string Utf8Field(AnsiDecoder decode, const char* text) {
    return decode != nullptr ? AnsiToUtf8String(decode, text) : std::string();
}

}  // namespace

std::string FormatCardInfoReply(const IdCardInfo& card, AnsiDecoder decode) {
    // Texts from outside the service are escaped, so any card text gives
    // valid JSON; ordinary texts come out unchanged.
    auto converted = [decode](const char* text) { return JsonEscape(Utf8Field(decode, text)); };
    // Null pointers become empty texts, because Base64Photo and Base64Image are often unset.
    auto stored = [](const char* text) { return JsonEscape(text != nullptr ? text : ""); };
    // The arguments must follow the template's placeholders in order. "Other" is always empty, and
    // the date, number, path and base64 fields are not converted.
    return FormatText(
        kCardReplyTemplate, 0, converted(card.Name).c_str(), converted(card.Sex).c_str(),
        converted(card.Nation).c_str(), stored(card.Birthday).c_str(), converted(card.Address).c_str(),
        stored(card.IDNumber).c_str(), converted(card.IDIssued).c_str(), stored(card.IssuedData).c_str(),
        converted(card.ValidDate).c_str(), "", stored(card.CardNumber).c_str(),
        stored(card.PhotoName).c_str(), stored(card.Base64Photo).c_str(), stored(card.ImageName).c_str(),
        stored(card.Base64Image).c_str(), stored(card.fp_feature1).c_str(), stored(card.fp_feature2).c_str());
}

void SendCardInfoReply(HttpConnection* conn, const IdCardInfo& card, AnsiDecoder decode) {
    SendReplyBody(conn, FormatCardInfoReply(card, decode));
}

std::string SamIdData(const std::string& id) { return FormatText(kDataSamId, JsonEscape(id).c_str()); }

std::string CardImageData(const std::string& base64) {
    return FormatText(kDataCardImage, JsonEscape(base64).c_str());
}

std::string FeaturesData(const char* feature1, const char* feature2) {
    // The features are inserted without escaping, as they come from SplitCardFingerData's base64
    // encoding.
    return FormatText(kDataFeatures, feature1, feature2);
}
