/*
 * Reads query values: GetHttpVar finds the first matching name and decodes its value through
 * UrlDecode into the caller's buffer. QueryText wraps it with a zeroed 256-byte buffer, and
 * QueryInt converts that text with atoi. A missing name therefore reads as empty text or 0, and a
 * cut or malformed value as the bytes decoded before the stop.
 */
#include "query.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "hex_digit.h"

namespace {

bool SameNameIgnoringCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Form-URL decoding into a bounded buffer; -1 when the source did not fit
// or holds a malformed escape (what was decoded so far is left in dst).
int UrlDecode(const char* src, size_t srcLen, char* dst, size_t dstLen) {
    size_t i = 0, j = 0;
    // Stops one byte short of dstLen so the NUL always fits: dstLen 4 with "abcdef" decodes "abc",
    // leaves i at 3 below 6, and returns -1.
    for (; i < srcLen && j + 1 < dstLen; ++i, ++j) {
        if (src[i] == '%') {
            // Both hex digits must lie within srcLen: "%41" gives 'A', while a trailing "%4"
            // returns -1.
            if (i + 2 < srcLen && HexValue(src[i + 1]) >= 0 && HexValue(src[i + 2]) >= 0) {
                dst[j] = static_cast<char>(HexValue(src[i + 1]) * 16 + HexValue(src[i + 2]));
                i += 2;
            } else {
                return -1;
            }
        } else if (src[i] == '+') {
            dst[j] = ' ';
        } else {
            dst[j] = src[i];
        }
    }
    dst[j] = '\0';
    return i >= srcLen ? static_cast<int>(j) : -1;
}

}  // namespace

int GetHttpVar(const std::string& query, const char* name, char* buf, size_t size) {
    if (buf == nullptr || size == 0 || name == nullptr) return -2;
    const size_t nameLen = std::strlen(name);
    const char* begin = query.data();
    const char* end = begin + query.size();
    // A match must start the query or follow '&' and be followed by '=', so "xname=1" never
    // matches "name"; the bound keeps p[nameLen] inside the string.
    for (const char* p = begin; p + nameLen < end; ++p) {
        if ((p == begin || p[-1] == '&') && p[nameLen] == '=' && SameNameIgnoringCase(name, p, nameLen)) {
            p += nameLen + 1;
            const char* stop = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(end - p)));
            if (stop == nullptr) stop = end;
            int n = UrlDecode(p, static_cast<size_t>(stop - p), buf, size);
            // UrlDecode's -1 is reported as -3.
            return n < 0 ? -3 : n;
        }
    }
    return -1;
}

std::string QueryText(const HttpRequest& request, const char* name) {
    char value[kQueryValueSize];
    std::memset(value, 0, sizeof value);
    GetHttpVar(request.query, name, value, sizeof value);
    value[sizeof value - 1] = '\0';
    return value;
}

int QueryInt(const HttpRequest& request, const char* name) {
    return std::atoi(QueryText(request, name).c_str());
}
