#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capture_state.h"
#include "capture_sync.h"

namespace {

TEST(CaptureState, ValuesAtLoad) {
    EXPECT_EQ(ChannelCount.load(), -1);
    EXPECT_EQ(DeviceKind.load(), 0);
    EXPECT_EQ(DeviceCount.load(), 0);
    EXPECT_EQ(ExposureSetting.load(), 80);
    EXPECT_EQ(ImageOptions.load(), 2) << "every test that changes it restores it";
    EXPECT_EQ(CaptureIdleEvent, nullptr);
    EXPECT_EQ(ReconnectIdleEvent, nullptr);
    for (int i = 0; i < kMaxChannels; ++i) EXPECT_EQ(ChannelTable[i], nullptr);
    for (int i = 0; i < kMaxDevices; ++i) {
        EXPECT_EQ(UsbDeviceList[i], nullptr);
        EXPECT_EQ(CameraList[i].moniker, nullptr);
    }
}

TEST(CaptureState, RecordFieldsInOrder) {
    EXPECT_LT(offsetof(ChannelRecord, device), offsetof(ChannelRecord, deviceKey));
    EXPECT_LT(offsetof(ChannelRecord, bcdDevice), offsetof(ChannelRecord, rotate));
    EXPECT_LT(offsetof(ChannelRecord, event), offsetof(ChannelRecord, brightness));
    EXPECT_LT(offsetof(ChannelRecord, toneTable), offsetof(ChannelRecord, brightReference));
    EXPECT_LT(offsetof(ChannelRecord, serialNumber), offsetof(ChannelRecord, geometry));
    EXPECT_LT(offsetof(ChannelRecord, geometry), offsetof(ChannelRecord, remap));
    EXPECT_EQ(sizeof(SensorGeometry), 14 * sizeof(int32_t));
    EXPECT_EQ(sizeof(RemapCache::keys), 12 * sizeof(int32_t));
    EXPECT_EQ(sizeof(ChannelRecord::serialNumber), 16u);
    EXPECT_EQ(sizeof(CaptureGuid), 16u);
}

TEST(CaptureSync, ManualResetEventServesAsALockWithTimeOut) {
    CaptureEvent* event = CreateCaptureEvent(true);
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(WaitCaptureEvent(event, 0));
    EXPECT_TRUE(WaitCaptureEvent(event, 0)) << "manual reset: a wait does not clear it";
    ResetCaptureEvent(event);
    EXPECT_FALSE(WaitCaptureEvent(event, 30));
    std::thread releaser([event] { SetCaptureEvent(event); });
    EXPECT_TRUE(WaitCaptureEvent(event, 20000));
    releaser.join();
    CloseCaptureEvent(event);

    CaptureEvent* unsignalled = CreateCaptureEvent(false);
    EXPECT_FALSE(WaitCaptureEvent(unsignalled, 0));
    CloseCaptureEvent(unsignalled);
}

TEST(CaptureSync, LockExcludesAndReenters) {
    CaptureLock lock{};
    ASSERT_TRUE(InitCaptureLock(&lock));
    int counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            CaptureLockGuard outer(&lock);
            CaptureLockGuard inner(&lock);  // a critical section may be entered again by its owner
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
    DeleteCaptureLock(&lock);
    EXPECT_EQ(lock.impl, nullptr);
}

}  // namespace
