// What both fingerprint simulators do around every entry point: read the
// settings file beside the DLL (again whenever it changed), count the call,
// and write the state file beside the DLL.
#ifndef KESTROVA_TESTING_FINGER_SIM_HOST_H
#define KESTROVA_TESTING_FINGER_SIM_HOST_H

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "finger_sim_model.h"

namespace finger_sim {

class SimHost {
  public:
    SimHost(const char* settingsFile, const char* stateFile, const Settings& defaults);

    // Held by every entry point while it works with the settings and state.
    std::mutex lock;

    // Rereads the settings when the file's size or time changed.
    void Reload();
    long long Int(const char* key, long long fallback = 0) const;
    std::string Text(const char* key) const;

    void Count(const char* name);
    // A state value besides the call counts ("key=value" in the state file).
    void Note(const std::string& key, const std::string& value);
    // Rewritten atomically (written aside, then renamed).
    void WriteState();

  private:
    std::string settingsName_, stateName_;
    const Settings& defaults_;
    std::wstring folder_;
    Settings settings_;
    bool read_ = false;
    unsigned long long stamp_ = 0, size_ = 0;
    std::vector<std::pair<std::string, long>> calls_;  // in first-call order
    std::map<std::string, std::string> notes_;
};

// Counts the call under the host's lock with fresh settings; writes the
// state when it ends, unless told not to (a sensor polled in a tight loop).
class SimCall {
  public:
    SimCall(SimHost& host, const char* name);
    ~SimCall();
    SimCall(const SimCall&) = delete;
    SimCall& operator=(const SimCall&) = delete;
    void SkipStateWrite() { write_ = false; }

  private:
    SimHost& host_;
    std::lock_guard<std::mutex> hold_;
    bool write_ = true;
};

}  // namespace finger_sim

#endif
