// The fingerprint route "/Kestrova/IDFP": capture (CMD-URL 1) and capture
// with feature (2) on its GET side, image match (3) and feature match (4)
// on its POST side. Each side serves one request at a time.
#pragma once

#include "http_types.h"

// Route handler (shape RouteHandler). The method's first character picks
// the side: 'G' GET, 'P' POST (so PUT is a match); anything else, or an
// empty method, gets no reply.
void HandleIdfp(HttpConnection* conn, const HttpRequest& request);
