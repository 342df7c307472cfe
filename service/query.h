// Reading query values the way every route of the service reads them.
#pragma once

#include <cstddef>
#include <string>

#include "http_types.h"

// Size of the buffer a route reads one query value into (255 bytes + NUL).
constexpr size_t kQueryValueSize = 256;

// Finds `name` in a raw query string (names compared without regard to
// case, first occurrence wins), decodes "+" as a blank and "%XX" as that
// byte, and writes at most size-1 bytes. The buffer should be zeroed by the
// caller: on a malformed escape or an overlong value the bytes decoded so
// far stay in it. Returns the decoded length, or a negative value when the
// name is missing (-1), the escape is malformed or the value was cut (-3).
int GetHttpVar(const std::string& query, const char* name, char* buf, size_t size);

// The value of `name` as an integer (atoi of its text; missing gives 0).
int QueryInt(const HttpRequest& request, const char* name);

// The value of `name` as text, at most 255 bytes.
std::string QueryText(const HttpRequest& request, const char* name);
