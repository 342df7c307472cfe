// The card photo as base64 JPEG: the BMP that the reader SDK wrote is saved
// as a JPEG file through GDI+ and read back.
#pragma once

// Deletes `target`, saves the BMP at `source` there as JPEG (default
// quality) and returns the file's bytes as base64 text, allocated with
// malloc for the caller to free; null when any step fails, so a failed
// conversion never returns an earlier photo. Paths are ANSI, below 260 bytes.
char* PhotoToJpegBase64(const char* target, const char* source);
