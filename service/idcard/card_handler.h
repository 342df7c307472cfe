// The identity-card route "/Kestrova/ScanReadIdCardInfo": its six commands.
#pragma once

#include "http_types.h"

// Route handler (shape RouteHandler); returns once its reply is written.
void HandleScanReadIdCardInfo(HttpConnection* conn, const HttpRequest& request);
