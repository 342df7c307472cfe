#pragma once
// Built-in implementation of each LIVESCAN export, run when the delegate
// library does not provide it: Builtin_LIVESCAN_Init and so on.
#include "livescan.h"

#define KV_BUILTIN_DECLARE(name, params, args, lookup) int Builtin_##name params;
LIVESCAN_EXPORTS(KV_BUILTIN_DECLARE)
#undef KV_BUILTIN_DECLARE

// Steps 1 to 4 of the initialisation and an uncalibrated open of every
// channel, for the device description; 1 or -4.
int InitWithoutCalibration();

// The texts of the result codes, for tests and hosts: null outside the table.
const char16_t* ResultCodeText(int code);
