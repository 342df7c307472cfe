// The IC-card route's reply texts: the block replies and the data of its
// other commands, on the framing of reply.h. Texts from the card, the SDK or
// the registry go in JSON-escaped; ordinary ones come out unchanged.
#pragma once

#include <string>
#include <vector>

#include "http_types.h"
#include "ic_access.h"

extern const char kTextNoSerialPort[];  // "No Find Com"

std::string FormatIcReadReply(int ret, const IcBlockRequest& block);
std::string FormatIcWriteReply(int ret, const IcBlockRequest& block);
void SendIcReadReply(HttpConnection* conn, int ret, const IcBlockRequest& block);
void SendIcWriteReply(HttpConnection* conn, int ret, const IcBlockRequest& block);

// Data of the other commands' success replies (one JSON value each).
std::string IcSerialData(const std::string& serial);
std::string IdSerialData(const std::string& serial);
// The "AllCom" object of the port names, one line each.
std::string SerialPortListData(const std::vector<std::string>& names);
