// Module-wide objects of the control file.
#ifndef KESTROVA_CONTROL_BRINDLE_MODULE_H
#define KESTROVA_CONTROL_BRINDLE_MODULE_H

#include <string>

#include "framework/module.h"

class CBrindleApp : public kv::com::ComModule {
  public:
    bool InitInstance() override;
};

// The folder of the control file with its trailing backslash, in the system
// ANSI code page; empty until the module has started.
extern std::string g_strModuleDir;

#endif
