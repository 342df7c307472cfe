/*
 * Turns a broken-down time into the service's time-stamp text, adding 1900 to tm_year and 1 to the
 * zero-based tm_mon. The current local time is read with the reentrant localtime_s or localtime_r.
 */
#include "local_time.h"

#include "text_format.h"

std::string FormatTimeStamp(const std::tm& t) {
    return FormatText("%d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                      t.tm_min, t.tm_sec);
}

std::string LocalTimeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return FormatTimeStamp(local);
}
