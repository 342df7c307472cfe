#pragma once
// The simulated camera's files beside the test program: its settings, which
// it rereads, and its state file of counters.
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "program_folder_win.h"

inline void WriteSimSettings(const std::string& text) {
    std::ofstream(ModuleFolderAnsi(nullptr) + "camera_sim.ini", std::ios::binary) << text;
}

// The simulator's state file. It is replaced while frames stream, so a read
// that finds it missing or cut short (it ends with the "state" line) is tried
// again.
inline std::map<std::string, std::string> SimState() {
    std::map<std::string, std::string> state;
    for (int attempt = 0; attempt < 100 && !state.count("state"); ++attempt) {
        if (attempt) Sleep(10);
        state.clear();
        std::ifstream in(ModuleFolderAnsi(nullptr) + "camera_sim_state.txt");
        std::string line;
        while (std::getline(in, line)) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) state[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return state;
}

// A counter of the state file, 0 before the simulator wrote one.
inline long SimCount(const std::string& key) {
    const std::map<std::string, std::string> state = SimState();
    const auto it = state.find(key);
    return it == state.end() ? 0 : std::atol(it->second.c_str());
}
