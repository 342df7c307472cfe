// The card service's base64 codec (standard alphabet, "=" padding, no line
// breaks) and the check a match request's images go through before decoding.
#pragma once

#include <cstddef>
#include <cstdint>

// Output size Base64Encode needs for `count` bytes, terminating zero included.
constexpr size_t Base64EncodedSize(uint32_t count) { return 4 * ((static_cast<size_t>(count) + 2) / 3) + 1; }

// Writes the text and a terminating zero; returns the characters written
// (without the zero). `out` holds at least Base64EncodedSize(count) bytes.
int Base64Encode(const uint8_t* data, uint32_t count, char* out);

// Decodes a zero-terminated text. Carriage returns, line feeds and blanks
// are skipped; any other byte outside the alphabet ends the decoding with -1
// (bytes written so far stay). Each "=" lowers the bytes per group for the
// rest of the text. The caller provides 3 bytes per 4 significant
// characters. Returns the bytes written.
int Base64Decode(const char* text, uint8_t* out);

// Base64Decode with the output's capacity: -1 for an invalid character, -2
// when the text decodes to more than `capacity` bytes (nothing is written
// past it), else the bytes written. With `out` null it only counts, so a
// caller can refuse a text before it writes anything.
constexpr int kBase64Invalid = -1;
constexpr int kBase64TooLong = -2;
int Base64DecodeBounded(const char* text, uint8_t* out, size_t capacity);

// 1 when `length` is a multiple of 4 and the first `length` characters are
// all letters, digits, "+", "/" or "="; else 0.
int IsBase64Text(const char* text, size_t length);
