// The card photo as base64 JPEG: the BMP that the reader SDK wrote is
// encoded as JPEG through GDI+ and kept in a work file.
#pragma once

// Encodes the BMP at `source` as JPEG (default quality), leaves those bytes
// in the file `target` and returns them as base64 text, allocated with
// malloc for the caller to free; null when any step fails, and then
// `target` is removed, so a failed conversion never returns or leaves an
// earlier photo. Paths are ANSI, below 260 bytes.
char* PhotoToJpegBase64(const char* target, const char* source);
