// The two listener threads of the card service (HTTP 24010, HTTPS 24011).
#pragma once

#include <windows.h>

#include <atomic>

// Set by the service at stop; both server threads end within one poll.
extern std::atomic<LONG> ServerStopRequested;

// Index 0 serves HTTP on 24010, index 1 HTTPS on 24011. Returns 0. A port
// that cannot be bound ends the whole process with status 1.
DWORD WINAPI ServerThread(LPVOID index);
