#pragma once
// Channels: one record per discovered sensor, opened and calibrated on first
// use, one image per capture under the channel's lock, five tries, one
// reconnect of a lost device, and the close.
#include <cstdint>

#include "capture_state.h"

// Codes inside the channel layer besides the interface's own.
constexpr int kDeviceLost = -9999;

// A counted use of a channel record: the record is freed only when its
// channel is closed and the last use has ended, so a close never frees a
// record or its sensor handle under a running capture.
class ChannelRef {
  public:
    ChannelRef() = default;
    ~ChannelRef() { Reset(nullptr); }
    ChannelRef(const ChannelRef&) = delete;
    ChannelRef& operator=(const ChannelRef&) = delete;
    ChannelRecord* get() const { return record_; }
    ChannelRecord* operator->() const { return record_; }
    explicit operator bool() const { return record_ != nullptr; }
    // Takes over one use of `record` (already counted), ending the one held.
    void Reset(ChannelRecord* record);

  private:
    ChannelRecord* record_ = nullptr;
};

// 1, -5, -9, -9999, -2 or a calibration failure. With `ref` the caller keeps
// a use of the record (also on failure, when the record exists).
int GetOrCreateChannel(int channel, bool calibrate, ChannelRef* ref = nullptr);
int OpenAndCalibrateChannel(int channel, ChannelRecord* record, bool calibrate);
int CaptureChannelImage(int channel, uint8_t* raw, uint8_t* bmp);
int CaptureWithRetry(int channel, uint8_t* raw, uint8_t* bmp);
int ReconnectChannel(int channel);
void CloseChannel(int channel);

// The two process-wide events of capture against reconnect: made at the
// first initialisation, absent again after the close.
void CreateIdleEvents();
void CloseIdleEvents();

// Rotate flag by product id; other ids leave `current`.
int32_t RotateFlagFor(uint16_t productId, int32_t current);
