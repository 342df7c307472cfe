#pragma once
// The simulated camera's settings file beside the test program, which it reads
// when a filter is created, and its counters, read from the simulator loaded in
// this process.
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "program_folder_win.h"

inline void WriteSimSettings(const std::string& text) {
    std::ofstream(ModuleFolderAnsi(nullptr) + "camera_sim.ini", std::ios::binary) << text;
}

// The simulator's state, empty while camera_sim.dll is not loaded.
inline std::map<std::string, std::string> SimState() {
    std::map<std::string, std::string> state;
    const HMODULE sim = GetModuleHandleW(L"camera_sim.dll");
    if (!sim) return state;
    auto read = reinterpret_cast<int(WINAPI*)(char*, int)>(
        reinterpret_cast<void*>(GetProcAddress(sim, "CameraSimState")));
    if (!read) return state;
    char text[1024];
    const int length = read(text, sizeof text);
    if (length < 0 || length >= static_cast<int>(sizeof text)) return state;
    std::istringstream in(std::string(text, length));
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) state[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return state;
}

// A counter of the simulator, 0 while it is not loaded.
inline long SimCount(const std::string& key) {
    const std::map<std::string, std::string> state = SimState();
    const auto it = state.find(key);
    return it == state.end() ? 0 : std::atol(it->second.c_str());
}
