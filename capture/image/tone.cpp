// Brightness and contrast tone curve of a channel.
#include "int_math.h"
#include "pipeline.h"

void BuildToneTable(int32_t brightness, int32_t contrast, ChannelRecord* channel) {
    const int64_t base = FloorShift((2 * int64_t{brightness} - 128) * 127, 7);
    const bool invert = channel->toneInvert;
    // From contrast 100 up the gain contrast/128 is cubed; 255^3 * 507 needs 64 bits.
    const int64_t gain = contrast <= 99 ? contrast : int64_t{contrast} * contrast * contrast;
    const int shift = contrast <= 99 ? 7 : 21;
    for (int i = 0; i < 256; ++i) {
        const int64_t k = base + i - 127;
        const int32_t v = Clamp(FloorShift(gain * k, shift), 0, 255);
        channel->toneTable[i] = static_cast<uint8_t>(invert ? 255 - v : v);
    }
}

void SetChannelBrightness(ChannelRecord* channel, int32_t value) {
    channel->brightness = Clamp(value, 0, 255);
    BuildToneTable(channel->brightness, channel->contrast, channel);
}

void SetChannelContrast(ChannelRecord* channel, int32_t value) {
    channel->contrast = Clamp(value, 0, 255);
    BuildToneTable(channel->brightness, channel->contrast, channel);
}
