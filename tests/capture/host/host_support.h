#pragma once
// What the capture host's runs share: the images the library must deliver for
// the simulated sensor's frame.
#include <cstdint>
#include <string>
#include <vector>

// The folder of this program, ending with a backslash; each run's folder
// holds the libraries and simulator files of that run.
std::string ProgramFolder();

// "c:\DoImageUniform.txt" as the library reads it.
int32_t ImageOptionsOfThisMachine();

// What the frame pipeline makes of the default simulated sensor's finger
// frame, calibrated on the same frame, brightness and contrast 128; `rotate`
// as the product id sets it.
void ExpectedImages(int32_t rotate, std::vector<uint8_t>* raw, std::vector<uint8_t>* bmp);
