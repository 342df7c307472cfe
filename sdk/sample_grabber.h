#pragma once
// The sample grabber filter's class id, which mingw-w64's qedit.h leaves out
// (it declares the ISampleGrabber and ISampleGrabberCB interfaces).
#include <windows.h>

// {C1F400A0-3F08-11D3-9F0B-006008039E37}
constexpr CLSID kCLSID_SampleGrabber = {
    0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
