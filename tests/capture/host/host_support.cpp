#include "host_support.h"

#include <cstdio>

#include "capture_state.h"
#include "pipeline.h"
#include "program_folder_win.h"
#include "usb_sim_model.h"

std::string ProgramFolder() { return ModuleFolderAnsi(nullptr); }

int32_t ImageOptionsOfThisMachine() {
    int value = 2;
    if (std::FILE* f = std::fopen("c:\\DoImageUniform.txt", "rb")) {
        if (std::fscanf(f, "%d", &value) != 1) value = 2;
        std::fclose(f);
    }
    return value;
}

void ExpectedImages(int32_t rotate, std::vector<uint8_t>* raw, std::vector<uint8_t>* bmp) {
    const usb_sim::SensorConfig sensor = usb_sim::ParseConfig(usb_sim::Settings())[0];
    const std::vector<uint8_t>& frame = usb_sim::SensorFrame(sensor);
    ImageOptions = ImageOptionsOfThisMachine();
    ChannelRecord record{};
    record.rotate = rotate;
    record.toneInvert = sensor.invert;
    const int32_t* g = sensor.geometry;
    record.geometry = SensorGeometry{
        g[0], g[1], g[2], g[3], g[4], g[5], {g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13]}};
    std::vector<uint8_t> bright = frame, dark(kFrameBytes, 20);
    Smooth2x2(bright.data(), nullptr);
    for (int i = 0; i < 35; ++i) Mean3x3(kFrameWidth, bright.data(), kFrameHeight);
    record.brightReference = bright.data();
    record.darkReference = dark.data();
    SetChannelBrightness(&record, 128);
    SetChannelContrast(&record, 128);
    std::vector<uint8_t> work(kFrameBytes), copy = frame;
    raw->assign(kImageBytes, 0);
    bmp->assign(kBmpFileBytes, 0);
    ProcessCapturedFrame(&record, copy.data(), work.data(), nullptr);
    WriteRawImage(work.data(), raw->data());
    copy = frame;
    ProcessCapturedFrame(&record, copy.data(), work.data(), bmp->data());
    FreeRemapTables(&record.remap);
}
