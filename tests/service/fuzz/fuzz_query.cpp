// Feeds arbitrary query strings, names and buffer sizes to GetHttpVar and
// the integer rule. Beyond the sanitizers (the output buffer is exactly the
// size given, so any write past it is caught) it checks the result range,
// the terminator, and QueryInt against atoi of the bounded text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "query.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Byte 0: buffer size 1..256; byte 1: name length; then name, then query.
    const size_t bufferSize = static_cast<size_t>(data[0]) + 1;
    const size_t nameLength = std::min<size_t>(data[1] % 16, size - 2);
    const std::string name(reinterpret_cast<const char*>(data + 2), nameLength);
    const std::string query(reinterpret_cast<const char*>(data + 2 + nameLength), size - 2 - nameLength);

    std::unique_ptr<char[]> buf(new char[bufferSize]());
    const int n = GetHttpVar(query, name.c_str(), buf.get(), bufferSize);
    Check(n >= -3 && n != -2 && n < static_cast<int>(bufferSize));
    if (n >= 0) Check(buf[static_cast<size_t>(n)] == '\0');
    if (n == -1) Check(buf[0] == '\0');  // nothing found, nothing written

    HttpRequest request;
    request.query = query;
    const std::string text = QueryText(request, name.c_str());
    Check(text.size() < kQueryValueSize);
    Check(QueryInt(request, name.c_str()) == std::atoi(text.c_str()));
    return 0;
}
