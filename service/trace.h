// The service's one trace facility. Texts go to the installed platform's
// trace outlet (platform.h); before a platform is installed they are dropped.
// Fixed texts that users see stay byte for byte; diagnostics name the entry
// point, file or call that failed.
#pragma once

#include "platform.h"

void Trace(TraceOutlet outlet, const char* text);
void TraceFormat(TraceOutlet outlet, const char* format, ...) __attribute__((format(printf, 2, 3)));
