// Platform-free parts of the camera path: display-name parsing, frame
// conversion and hand-over, and the parameter-register poll, on a simulated
// clock so no test waits in real time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "camera_extension.h"
#include "camera_frame.h"
#include "camera_name.h"
#include "camera_register.h"
#include "capture_state.h"

namespace {

// A clock that moves only when the code under test sleeps.
struct FakeClock {
    uint32_t now = 0;
    uint32_t slept = 0;
    int sleeps = 0;
    static uint32_t Now(void* c) { return static_cast<FakeClock*>(c)->now; }
    static void Sleep(void* c, uint32_t ms) {
        auto* self = static_cast<FakeClock*>(c);
        self->now += ms;
        self->slept += ms;
        ++self->sleeps;
    }
    CameraClock Clock() { return CameraClock{&Now, &Sleep, this}; }
};

TEST(CameraDisplayName, ListsOnlyTheFullFormOfTheVendor) {
    struct Case {
        const char* name;
        bool listed;
        uint16_t productId;
    } const cases[] = {
        {"@device:sw:{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\usb#vid_1b55&pid_0912#sim0", true, 0x0912},
        {"@device:pnp:\\\\?\\USB#VID_1B55&PID_0A00&MI_00#6&2a&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}",
         true, 0x0A00},
        {"\\\\?\\usb#Vid_1b55&Pid_0914#x", true, 0x0914},
        {"usb#vid_1b55&pid_09g2#x", true, 0x09},    // the id ends at its first non-digit
        {"usb#vid_1b55&pid_0912", false, 0},        // no second "#"
        {"usb vid_1b55&pid_0912 sim0", false, 0},   // no "#"
        {"usb#vid_046d&pid_0825#sim0", false, 0},   // another vendor
        {"usb#vid_1b55#sim0", false, 0},            // ends after the vendor id
        {"usb#vid_1b55&pid_09#sim0", false, 0},     // product id cut short
        {"usb#vid_1b55xpid_0912#sim0", false, 0},   // not VID_vvvv&PID_pppp
        {"usb#xvid_1b55&pid_0912#sim0", false, 0},  // the ids not at their places
        {"", false, 0},
    };
    for (const auto& c : cases) {
        CameraIds ids = {0xFFFF, 0xFFFF};
        EXPECT_EQ(ParseCameraDisplayName(c.name, kCameraVendorId, &ids), c.listed) << c.name;
        if (c.listed) {
            EXPECT_EQ(ids.vendorId, 0x1B55) << c.name;
            EXPECT_EQ(ids.productId, c.productId) << c.name;
        }
    }
    CameraIds ids = {};
    EXPECT_FALSE(ParseCameraDisplayName(nullptr, kCameraVendorId, &ids));
}

TEST(CameraDisplayName, ShortTextIsNotReadPastItsEnd) {
    // Exactly the bytes of the text, so a read past its end is caught by the
    // address sanitizer.
    const std::string text = "u#VID_1B55#";
    std::vector<char> exact(text.begin(), text.end());
    exact.push_back('\0');
    CameraIds ids = {};
    EXPECT_FALSE(ParseCameraDisplayName(exact.data(), kCameraVendorId, &ids));
}

TEST(CameraDisplayName, SeventeenthCameraIsNotListed) {
    int listed = 0;
    for (int i = 0; i < 17; ++i) {
        const std::string name = "usb#vid_1b55&pid_0912#sim" + std::to_string(i);
        CameraIds ids = {};
        if (AcceptCamera(name.c_str(), listed, &ids)) ++listed;
    }
    EXPECT_EQ(listed, kMaxDevices);
}

std::vector<uint8_t> RgbFrame(uint8_t blue, uint8_t green, uint8_t red) {
    std::vector<uint8_t> rgb(kRgb24FrameBytes);
    for (long i = 0; i < kRgb24FrameBytes; i += 3) {
        rgb[i] = blue;
        rgb[i + 1] = green;
        rgb[i + 2] = red;
    }
    return rgb;
}

TEST(CameraFrame, RgbToGreyWeighsGreenRedBlue) {
    struct Case {
        const char* colour;
        uint8_t blue, green, red;
        uint8_t grey;
    } const cases[] = {
        {"green", 0, 255, 0, 153},     {"red", 0, 0, 255, 76}, {"blue", 255, 0, 0, 25},
        {"white", 255, 255, 255, 255}, {"black", 0, 0, 0, 0},  {"truncated", 1, 1, 1, 1},
    };
    std::vector<uint8_t> grey(kGreyFrameBytes);
    for (const auto& c : cases) {
        const auto rgb = RgbFrame(c.blue, c.green, c.red);
        RgbToGrey(rgb.data(), grey.data());
        EXPECT_EQ(grey.front(), c.grey) << c.colour;
        EXPECT_EQ(grey.back(), c.grey) << c.colour;
        EXPECT_EQ(grey[123457], c.grey) << c.colour;
    }
}

TEST(CameraFrame, LastDeliveredRowBecomesRowZero) {
    std::vector<uint8_t> rgb(kRgb24FrameBytes);
    for (int row = 0; row < 480; ++row) {
        for (int x = 0; x < 640; ++x) std::memset(&rgb[(row * 640 + x) * 3], (row + x) & 0xFF, 3);
    }
    std::vector<uint8_t> grey(kGreyFrameBytes);
    RgbToGrey(rgb.data(), grey.data());
    for (int row = 0; row < 480; ++row) {
        for (int x : {0, 1, 639}) ASSERT_EQ(grey[row * 640 + x], (479 - row + x) & 0xFF) << row << "," << x;
    }
}

TEST(CameraFrame, ConvertsByBufferLength) {
    std::vector<uint8_t> grey(kGreyFrameBytes, 0xEE);

    std::vector<uint8_t> yuy2(kYuy2FrameBytes);
    for (long i = 0; i < kYuy2FrameBytes; i += 4) {
        yuy2[i] = 10;
        yuy2[i + 1] = 128;
        yuy2[i + 2] = 20;
        yuy2[i + 3] = 128;
    }
    yuy2[kYuy2FrameBytes - 2] = 99;  // second luma sample of the last group
    ASSERT_TRUE(ConvertCameraFrame(yuy2.data(), kYuy2FrameBytes, grey.data()));
    EXPECT_EQ(grey[0], 10);
    EXPECT_EQ(grey[1], 20);
    EXPECT_EQ(grey[640], 10) << "rows in the order delivered";
    EXPECT_EQ(grey[kGreyFrameBytes - 1], 99);

    std::vector<uint8_t> plain(kGreyFrameBytes);
    for (long i = 0; i < kGreyFrameBytes; ++i) plain[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(ConvertCameraFrame(plain.data(), kGreyFrameBytes, grey.data()));
    EXPECT_EQ(grey, plain);

    // Any other length, such as 4 bytes a pixel, leaves the frame alone.
    std::vector<uint8_t> rgb32(640L * 480 * 4, 1);
    for (long length : {640L * 480 * 4, kGreyFrameBytes - 1, kRgb24FrameBytes + 1, 0L}) {
        EXPECT_FALSE(ConvertCameraFrame(rgb32.data(), length, grey.data())) << length;
    }
    EXPECT_EQ(grey, plain);
}

struct SlotHolder {
    CameraFrameSlot slot = {};
    SlotHolder() { EXPECT_TRUE(InitCameraFrameSlot(&slot)); }
    ~SlotHolder() { FreeCameraFrameSlot(&slot); }
};

TEST(CameraFrameSlot, ReadTakesTheNewestFrameOnce) {
    SlotHolder h;
    FakeClock clock;
    std::vector<uint8_t> out(kGreyFrameBytes);
    std::vector<uint8_t> first(kGreyFrameBytes, 1), second(kGreyFrameBytes, 2);
    ASSERT_EQ(DeliverCameraFrame(&h.slot, first.data(), kGreyFrameBytes), 0);
    ASSERT_EQ(DeliverCameraFrame(&h.slot, second.data(), kGreyFrameBytes), 0);  // overwrites the first

    EXPECT_EQ(WaitCameraFrame(&h.slot, out.data(), clock.Clock()), 0);
    EXPECT_EQ(out, second);
    EXPECT_EQ(clock.slept, 0u);

    // The second read waits for a new frame and times out after 1000 ms.
    std::fill(out.begin(), out.end(), 0x55);
    EXPECT_EQ(WaitCameraFrame(&h.slot, out.data(), clock.Clock()), -1);
    EXPECT_EQ(clock.slept, 1000u);
    EXPECT_EQ(clock.sleeps, 100) << "polls every 10 ms";
    EXPECT_EQ(out, std::vector<uint8_t>(kGreyFrameBytes, 0x55)) << "a timed-out read writes nothing";
}

TEST(CameraFrameSlot, FourBytesAPixelAreIgnoredAndTheReadTimesOut) {
    SlotHolder h;
    FakeClock clock;
    clock.now = 0xFFFFFF00u;  // the tick counter wraps during the wait
    std::vector<uint8_t> rgb32(640L * 480 * 4, 200), out(kGreyFrameBytes);
    EXPECT_EQ(DeliverCameraFrame(&h.slot, rgb32.data(), 640L * 480 * 4), 0);
    EXPECT_EQ(WaitCameraFrame(&h.slot, out.data(), clock.Clock()), -1);
    EXPECT_EQ(clock.slept, 1000u);
}

TEST(CameraFrameSlot, MissingBuffersAreRefused) {
    SlotHolder h;
    EXPECT_EQ(DeliverCameraFrame(&h.slot, nullptr, kGreyFrameBytes), -1);
    CameraFrameSlot empty = {};
    std::vector<uint8_t> grey(kGreyFrameBytes);
    EXPECT_EQ(DeliverCameraFrame(&empty, grey.data(), kGreyFrameBytes), -1);
}

TEST(CameraFrameSlot, StreamingThreadAndReaderShareTheSlot) {
    SlotHolder h;
    std::vector<uint8_t> frame(kGreyFrameBytes);
    std::thread streaming([&] {
        std::vector<uint8_t> rgb = RgbFrame(0, 255, 0);
        for (int i = 0; i < 50; ++i) DeliverCameraFrame(&h.slot, rgb.data(), kRgb24FrameBytes);
    });
    const CameraClock real = SystemCameraClock();
    const int r = WaitCameraFrame(&h.slot, frame.data(), real);
    streaming.join();
    ASSERT_EQ(r, 0);
    EXPECT_EQ(frame[0], 153);
    EXPECT_EQ(frame[kGreyFrameBytes - 1], 153);
}

// An extension unit whose register read answers from a script of statuses.
struct FakeUnit {
    bool setOk = true;
    std::vector<int> statuses;  // per poll: 1 valid, 0 not yet, -1 request fails
    int polls = 0;
    uint8_t lastAddress = 0;
    uint32_t setSelector = 0;
    static bool Set(void* c, uint32_t selector, const uint8_t* data, uint32_t length) {
        auto* u = static_cast<FakeUnit*>(c);
        u->setSelector = selector;
        u->lastAddress = length == 1 ? data[0] : 0;
        return u->setOk;
    }
    static bool Get(void* c, uint32_t selector, uint8_t* data, uint32_t length) {
        auto* u = static_cast<FakeUnit*>(c);
        if (selector != kSelectorRegisterRead || length != 2) return false;
        const int s = u->polls < static_cast<int>(u->statuses.size()) ? u->statuses[u->polls] : 0;
        ++u->polls;
        if (s < 0) return false;
        data[0] = static_cast<uint8_t>(s);
        data[1] = static_cast<uint8_t>(u->lastAddress + 100);
        return true;
    }
    CameraRegisterPort Port() { return CameraRegisterPort{&Set, &Get, this}; }
};

TEST(CameraRegister, PollsTheStatusEveryFiveMillisecondsForFifty) {
    struct Case {
        const char* what;
        bool setOk;
        std::vector<int> statuses;
        uint32_t startTick;
        int result;
        int polls;
        uint32_t slept;
    } const cases[] = {
        {"valid at once", true, {1}, 0, 0, 1, 0},
        {"valid at the third poll", true, {0, 0, 1}, 0, 0, 3, 10},
        {"status stays 0", true, {}, 0, -3, 10, 50},
        {"status stays 0 while the tick counter wraps", true, {}, 0xFFFFFFF0u, -3, 10, 50},
        {"status request fails", true, {0, -1}, 0, -3, 2, 5},
        {"address cannot be set", false, {1}, 0, -2, 0, 0},
    };
    for (const auto& c : cases) {
        FakeUnit unit;
        unit.setOk = c.setOk;
        unit.statuses = c.statuses;
        FakeClock clock;
        clock.now = c.startTick;
        uint8_t value = 0xEE;
        EXPECT_EQ(PollCameraRegister(unit.Port(), 42, &value, clock.Clock()), c.result) << c.what;
        EXPECT_EQ(unit.setSelector, kSelectorRegisterAddress) << c.what;
        EXPECT_EQ(unit.lastAddress, 42) << c.what;
        EXPECT_EQ(unit.polls, c.polls) << c.what;
        EXPECT_EQ(clock.slept, c.slept) << c.what;
        EXPECT_EQ(value, c.result == 0 ? 142 : 0xEE) << c.what;
    }
}

}  // namespace
