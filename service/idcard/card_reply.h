// The identity-card route's reply texts: the card reply and the data of its
// other commands, on the framing of reply.h.
#pragma once

#include <string>

#include "card_record.h"
#include "http_types.h"
#include "text_utf.h"

// Texts of the failure replies, per command.
extern const char kTextReadIdCard[];
extern const char kTextImageFailed[];
extern const char kTextFingerFailed[];
extern const char kTextVoiceFailed[];

// The card reply body: UTF-8 forms of the converted fields, JSON-escaped.
std::string FormatCardInfoReply(const IdCardInfo& card, AnsiDecoder decode);
// Writes the card reply on `conn`.
void SendCardInfoReply(HttpConnection* conn, const IdCardInfo& card, AnsiDecoder decode);

// Data of the other commands' success replies (one JSON value each).
std::string SamIdData(const std::string& id);
std::string CardImageData(const std::string& base64);
std::string FeaturesData(const char* feature1, const char* feature2);
extern const char kDataTimeoutSet[];
extern const char kDataTimeoutFailed[];
extern const char kDataVoiceSet[];
