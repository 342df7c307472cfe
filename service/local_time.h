// The service's time stamps ("start" and "now" of the information reply).
#pragma once

#include <ctime>
#include <string>

// "%d-%02d-%02d %02d:%02d:%02d" from year, month, day, hour, minute, second.
std::string FormatTimeStamp(const std::tm& t);

// The current local time in that form.
std::string LocalTimeStamp();
