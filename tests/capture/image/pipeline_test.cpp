#include "capture_test_support.h"
#include "reference.h"

namespace {

// One channel and the capture's two buffers, with the process-wide options saved.
class Pipeline : public CaptureGlobalsTest {
  protected:
    void SetUp() override {
        CaptureGlobalsTest::SetUp();
        record = NewRecord();
        BuildToneTable(128, 128, record.get());
        record->geometry = KeystoneGeometry();
    }

    // The optimised pipeline and the straightforward one on the same frame.
    void ExpectSameAsReference(const Bytes& input, int options, const char* what) {
        ImageOptions = options;
        Bytes frame = input, work(kFrameBytes);
        ProcessCapturedFrame(record.get(), frame.data(), work.data(), nullptr);
        Bytes refFrame = input, expected(kImageBytes);
        ref::ProcessFrame(refChannel, options, refFrame.data(), expected.data());
        EXPECT_EQ(Bytes(work.begin(), work.begin() + kImageBytes), expected)
            << what << ", options " << options;
    }

    ref::Channel ReferenceChannel() const {
        ref::Channel c{};
        std::memcpy(c.tone.data(), record->toneTable, 256);
        c.rotate = record->rotate;
        c.bright = record->brightReference;
        c.dark = record->darkReference;
        c.geometry = record->geometry;
        c.lastLevel = record->remap.lastLevel;
        c.previousLevel = record->remap.previousLevel;
        return c;
    }

    RecordPtr record;
    ref::Channel refChannel{};
};

TEST_F(Pipeline, CutOfAnOddOversizeDropsTheExtraRowAboveAndColumnRight) {
    ImageOptions = 0;
    // Identity remap of a 257 x 361 crop whose pixels encode their position.
    record->geometry = MakeGeometry(0, 0, 257, 361, 257, 361, {0, 361, 257, 0, 0, 0, 257, 0});
    Bytes frame(kFrameBytes), work(kFrameBytes);
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x)
            frame[y * kFrameWidth + x] = static_cast<uint8_t>((x + 3 * y) % 251);
    Bytes smoothed = frame;
    Smooth2x2(smoothed.data(), record->toneTable);
    ProcessCapturedFrame(record.get(), frame.data(), work.data(), nullptr);
    for (int y : {0, 180, 359}) {
        for (int x : {0, 100, 255})
            ASSERT_EQ(work[y * kImageWidth + x], smoothed[(y + 1) * kFrameWidth + x]) << x << "," << y;
    }
}

TEST_F(Pipeline, BmpFormHeaderPaletteAndRows) {
    ImageOptions = 0;
    Bytes frame = SyntheticFingerFrame(3), work(kFrameBytes), bmp(kBmpFileBytes, 0xCC);
    EXPECT_EQ(ProcessCapturedFrame(record.get(), frame.data(), work.data(), bmp.data()), 1078);
    auto le = [&](int at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | bmp[at + i];
        return v;
    };
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    const struct {
        int at, bytes;
        uint32_t value;
    } fields[] = {
        {2, 4, 93238}, {6, 4, 0},  {10, 4, 1078},  {14, 4, 40}, {18, 4, 256}, {22, 4, 360}, {26, 2, 1},
        {28, 2, 8},    {30, 4, 0}, {34, 4, 92160}, {38, 4, 0},  {42, 4, 0},   {46, 4, 0},   {50, 4, 0},
    };
    for (const auto& f : fields) EXPECT_EQ(le(f.at, f.bytes), f.value) << "offset " << f.at;
    for (int i = 0; i < 256; ++i) {
        const uint8_t* entry = bmp.data() + 54 + 4 * i;
        ASSERT_TRUE(entry[0] == i && entry[1] == i && entry[2] == i && entry[3] == 0) << "palette " << i;
    }
    EXPECT_TRUE(std::equal(work.begin(), work.begin() + kImageBytes, bmp.begin() + 1078));

    Bytes raw(kImageBytes);
    WriteRawImage(work.data(), raw.data());
    for (int i = 0; i < kImageHeight; ++i)
        ASSERT_TRUE(
            std::equal(raw.begin() + i * 256, raw.begin() + (i + 1) * 256, work.begin() + (359 - i) * 256))
            << i;
    // Without a BMP buffer the result is 1 and R is the same.
    Bytes frame2 = SyntheticFingerFrame(3), work2(kFrameBytes);
    EXPECT_EQ(ProcessCapturedFrame(record.get(), frame2.data(), work2.data(), nullptr), 1);
    EXPECT_TRUE(std::equal(work.begin(), work.begin() + kImageBytes, work2.begin()));
}

TEST_F(Pipeline, MatchesReferenceForEveryOptionAndTurn) {
    Bytes bright = RandomBytes(kFrameBytes, 8);
    for (auto& b : bright) b = static_cast<uint8_t>(150 + b % 100);
    Bytes dark(kFrameBytes, 20);
    record->brightReference = bright.data();
    record->darkReference = dark.data();
    SetChannelBrightness(record.get(), 140);
    SetChannelContrast(record.get(), 110);
    for (int rotate : {0, 1}) {
        for (int options = 0; options < 4; ++options) {
            record->rotate = rotate;
            refChannel = ReferenceChannel();
            ExpectSameAsReference(SyntheticFingerFrame(options + 10 * rotate), options,
                                  rotate ? "turned" : "upright");
        }
    }
    record->brightReference = nullptr;
    record->darkReference = nullptr;
}

TEST_F(Pipeline, GeometriesBeyondTheLimits) {
    const struct {
        SensorGeometry g;
        const char* what;
    } cases[] = {
        {MakeGeometry(500, 0, 300, 480, 256, 360, {0, 480, 300, 0, 0, 0, 300, 0}), "crop passes column 640"},
        {MakeGeometry(600, 10, 400, 400, 400, 400, {0, 400, 400, 0, 0, 0, 400, 0}),
         "crop mostly off the frame"},
        {MakeGeometry(0, 0, 200, 300, 200, 300, {0, 300, 200, 0, 0, 0, 200, 0}),
         "output smaller than 256 x 360"},
        {MakeGeometry(0, 0, 640, 480, 10, 10, {0, 480, 640, 0, 0, 0, 640, 0}), "tiny output"},
        {MakeGeometry(0, 0, 640, 480, 0, 0, {0, 480, 640, 0, 0, 0, 640, 0}), "no output"},
        {MakeGeometry(0, 0, 640, 480, 300, 400, {5, 480, 5, 0, 600, 0, 600, 0}), "U zero in every row"},
        {MakeGeometry(0, 0, 640, 480, 300, 400, {0, 480, 300, 0, 0, 0, 300, 0}), "c0 = c4 = c5 = 0"},
    };
    for (const auto& c : cases) {
        record->geometry = c.g;
        refChannel = ReferenceChannel();
        ExpectSameAsReference(SyntheticFingerFrame(2), 0, c.what);
    }
}

TEST_F(Pipeline, UnusableGeometryGivesWhiteImage) {
    const SensorGeometry cases[] = {
        MakeGeometry(0, 0, 640, 480, 640, 481,
                     {0, 480, 640, 0, 0, 0, 640, 0}),  // remap larger than the frame buffer
        MakeGeometry(0, 0, 640, 480, 4096, 10, {0, 480, 640, 0, 0, 0, 640, 0}),  // wider than 12 bits
        MakeGeometry(0, 0, 640, 480, 300, 400,
                     {0, 480, 640, 0, 0, 0, 40000, 0}),  // coefficient beyond 16 bits
        MakeGeometry(-1, 0, 640, 480, 300, 400, {0, 480, 640, 0, 0, 0, 640, 0}),
        MakeGeometry(0, 0, 70000, 480, 300, 400, {0, 480, 640, 0, 0, 0, 640, 0}),
    };
    ImageOptions = 0;
    for (const auto& g : cases) {
        record->geometry = g;
        Bytes frame = SyntheticFingerFrame(1), work(kFrameBytes, 0);
        ProcessCapturedFrame(record.get(), frame.data(), work.data(), nullptr);
        EXPECT_EQ(Bytes(work.begin(), work.begin() + kImageBytes), Bytes(kImageBytes, 255));
    }
}

// A whole capture run, calibration included, with every step on: the image
// must not change unnoticed. The value was taken from the straightforward
// implementation (reference.cpp), whose steps the other tests hold to the
// worked values, and both implementations must give it.
TEST_F(Pipeline, GoldenImage) {
    // FNV-1a of R for the first capture (remap tables built) and the second
    // (tables reused, history of one capture).
    constexpr uint64_t kGolden[2] = {0x48d2ba7ac2aa570eull, 0xc4f5bc9ca227774full};
    // Calibration: a blank frame with vignetting, smoothed and 35 times 3 x 3 mean.
    Bytes bright(kFrameBytes), dark(kFrameBytes, 20);
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x)
            bright[y * kFrameWidth + x] =
                static_cast<uint8_t>(230 - ((x - 320) * (x - 320) + (y - 240) * (y - 240)) / 3000);
    Smooth2x2(bright.data(), nullptr);
    for (int i = 0; i < 35; ++i) Mean3x3(640, bright.data(), 480);
    record->brightReference = bright.data();
    record->darkReference = dark.data();
    record->rotate = 1;
    SetChannelBrightness(record.get(), 120);
    SetChannelContrast(record.get(), 140);
    refChannel = ReferenceChannel();
    ImageOptions = 3;

    for (int capture = 0; capture < 2; ++capture) {
        Bytes frame = SyntheticFingerFrame(77 + capture, 300 + 20 * capture, 240), work(kFrameBytes),
              bmp(kBmpFileBytes);
        ProcessCapturedFrame(record.get(), frame.data(), work.data(), bmp.data());
        Bytes refFrame = SyntheticFingerFrame(77 + capture, 300 + 20 * capture, 240), expected(kImageBytes);
        ref::ProcessFrame(refChannel, 3, refFrame.data(), expected.data());
        EXPECT_EQ(Fnv1a(expected.data(), expected.size()), kGolden[capture])
            << "reference, capture " << capture;
        EXPECT_EQ(Fnv1a(bmp.data() + 1078, kImageBytes), kGolden[capture]) << "library, capture " << capture;
        EXPECT_TRUE(std::equal(work.begin(), work.begin() + kImageBytes, bmp.begin() + 1078));
    }
    record->brightReference = nullptr;
    record->darkReference = nullptr;
}

}  // namespace
