// Installation, removal and the Windows service of the card service.
#pragma once

#include <windows.h>

extern const wchar_t kServiceName[];

int InstallService();
int UninstallService();
void WINAPI ServiceMain(DWORD argc, LPWSTR* argv);
DWORD WINAPI ServiceCtrlHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);
void OnDeviceEvent(DWORD eventType);

// The console entry point's work, given the ANSI arguments.
int ServiceProgramMain(int argc, char** argv);
