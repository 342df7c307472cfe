// The IC-card route "/Kestrova/MFCard": the card's serial numbers, one block
// read or written, and the serial-port list.
#pragma once

#include "http_types.h"

// Route handler (shape RouteHandler); returns once its reply is written.
void HandleMfCard(HttpConnection* conn, const HttpRequest& request);

// The route's busy flag: cleared before the listeners start, held after they
// and the card reader have stopped.
void StartIcRoute();
void StopIcRoute();
