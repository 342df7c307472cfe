// Fitting sensor images into the 256 x 360 fingerprint image, and its JPEG.
#include <gtest/gtest.h>

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "finger_image.h"

namespace {

// Each pixel gets (r * 7 + c * 3 + 1) mod 256, so neighbouring rows and columns differ and an
// off-by-one offset shows up as a wrong pixel. For example, row 1, column 2 gives 7 + 6 + 1 = 14.
uint8_t SensorPixel(int r, int c) { return static_cast<uint8_t>((r * 7 + c * 3 + 1) & 0xFF); }

// The raw buffer as a capture leaves it: the sensor's image, zeros after it.
std::vector<uint8_t> RawBuffer(int width, int height) {
    // The buffer always has the full raw size and is zero-filled, so bytes past the sensor's image
    // read as 0, as after a real capture.
    std::vector<uint8_t> raw(kSensorRawBytes, 0);
    // Non-positive sizes return before the loop, which divides by width.
    if (width <= 0 || height <= 0) return raw;
    // The loop stops at the end of the buffer, so an image larger than the buffer is cut. At width
    // 1000 it fills rows 0 to 306 and 200 bytes of row 307. At width INT_MAX every byte is row 0.
    for (size_t at = 0; at < raw.size() && at / width < static_cast<size_t>(height); ++at)
        raw[at] = SensorPixel(static_cast<int>(at / width), static_cast<int>(at % width));
    return raw;
}

TEST(CenterFingerImage, FitsSensorImagesOfEverySize) {
    // Image rows firstRow..lastRow and columns firstCol..lastCol come from
    // raw byte (y - rowShift) * width + (x - colShift); the rest is white.
    struct Case {
        const char* name;
        int width, height;
        int rowShift, colShift;
        int firstRow, lastRow, firstCol, lastCol;
    };
    // Shifts are half the size difference: (360 - 400) / 2 = -20 and (256 - 300) / 2 = -22; (360 -
    // 300) / 2 = 30 and (256 - 200) / 2 = 28. In the 1000 x 400 case, image row 286 reads raw row
    // 306, whose last byte 306 * 1000 + 627 = 306627 is inside 307200, while row 287 would start
    // at 307372.
    const Case cases[] = {
        {"256 x 360 unchanged", 256, 360, 0, 0, 0, 359, 0, 255},
        {"300 x 400 keeps rows 20-379, columns 22-277", 300, 400, -20, -22, 0, 359, 0, 255},
        {"200 x 300 lands at rows 30-329, columns 28-227", 200, 300, 30, 28, 30, 329, 28, 227},
        {"361 rows: the last one is dropped", 256, 361, 0, 0, 0, 359, 0, 255},
        // Row 359 comes from just past the sensor's image: zeros.
        {"359 rows: top 0, row 359 from past the image", 256, 359, 0, 0, 0, 359, 0, 255},
        {"width 0: all white", 0, 360, 0, 0, 0, -1, 0, -1},
        {"height 0: all white", 256, 0, 0, 0, 0, -1, 0, -1},
        {"negative width: all white", -4, 360, 0, 0, 0, -1, 0, -1},
        {"negative height: all white", 256, -1, 0, 0, 0, -1, 0, -1},
        // 1000 x 400 rows run past the 307200-byte buffer from image row 287.
        {"rows past the raw buffer stay white", 1000, 400, -20, -372, 0, 286, 0, 255},
        {"huge width: nothing fits", INT_MAX, 400, 0, 0, 0, -1, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> raw = RawBuffer(c.width, c.height);
        // 0x11 is neither white nor a likely sensor value, so any pixel the function leaves
        // unwritten is counted as wrong.
        std::vector<uint8_t> image(kFingerImageBytes, 0x11);
        CenterFingerImage(raw.data(), raw.size(), c.width, c.height, image.data());
        int wrong = 0;
        for (int y = 0; y < kFingerImageHeight; ++y)
            for (int x = 0; x < kFingerImageWidth; ++x) {
                uint8_t expected = 255;
                if (y >= c.firstRow && y <= c.lastRow && x >= c.firstCol && x <= c.lastCol)
                    expected = raw[static_cast<size_t>(y - c.rowShift) * c.width + (x - c.colShift)];
                // Every mismatch is counted, but only the first three are reported per case.
                if (image[static_cast<size_t>(y) * kFingerImageWidth + x] != expected && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << y << "," << x;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// ok stays false on any libjpeg error, since the error path returns a default Decoded.
struct Decoded {
    bool ok = false;
    int width = 0, height = 0, components = 0;
    bool progressive = false;
    std::vector<uint8_t> pixels;
};

struct DecodeError {
    jpeg_error_mgr pub;
    std::jmp_buf back;
};

Decoded Decode(const uint8_t* data, size_t size) {
    Decoded d;
    jpeg_decompress_struct cinfo;
    DecodeError err;
    cinfo.err = jpeg_std_error(&err.pub);
    // libjpeg's default error_exit ends the process. This handler jumps back to the setjmp below
    // instead.
    err.pub.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<DecodeError*>(c->err)->back, 1);
    };
    // setjmp returns nonzero only when longjmp arrives from the handler. The decompressor is then
    // destroyed and an empty result returned.
    if (setjmp(err.back) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return Decoded{};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    d.width = static_cast<int>(cinfo.output_width);
    d.height = static_cast<int>(cinfo.output_height);
    d.components = cinfo.output_components;
    d.progressive = cinfo.progressive_mode != 0;
    // Rows are read one at a time into this buffer at scanline * width * components.
    d.pixels.resize(static_cast<size_t>(d.width) * d.height * d.components);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = d.pixels.data() + static_cast<size_t>(cinfo.output_scanline) * d.width * d.components;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    d.ok = true;
    return d;
}

// Stripes 4 pixels wide and 6 rows tall alternate between 40 and 200 in a checkerboard, giving
// edges the encoder cannot flatten. For example, (0,0) is 40 and (4,0) is 200.
std::vector<uint8_t> RidgeImage() {
    std::vector<uint8_t> image(kFingerImageBytes);
    for (int y = 0; y < kFingerImageHeight; ++y)
        for (int x = 0; x < kFingerImageWidth; ++x)
            image[static_cast<size_t>(y) * kFingerImageWidth + x] =
                static_cast<uint8_t>(((x / 4 + y / 6) % 2) ? 200 : 40);
    return image;
}

TEST(EncodeFingerJpeg, WritesABaselineGreyJpegOfTheImage) {
    const std::vector<uint8_t> image = RidgeImage();
    std::vector<uint8_t> jpeg(kFingerJpegBytes);
    const size_t size = EncodeFingerJpeg(image.data(), jpeg.data(), jpeg.size());
    // More than 100 bytes rules out a header-only or empty output.
    ASSERT_GT(size, 100u);
    ASSERT_LE(size, jpeg.size());
    // FF D8 is the JPEG start-of-image marker.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    const Decoded d = Decode(jpeg.data(), size);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 256);
    EXPECT_EQ(d.height, 360);
    EXPECT_EQ(d.components, 1);
    EXPECT_FALSE(d.progressive);
    long long error = 0;
    // The mean absolute difference per pixel must stay under 12 grey levels.
    for (size_t i = 0; i < image.size(); ++i) error += std::abs(int(d.pixels[i]) - int(image[i]));
    EXPECT_LT(error / static_cast<long long>(image.size()), 12) << "the picture is the image's";
}

TEST(EncodeFingerJpeg, AJpegLargerThanItsBufferIsRefusedAndNothingLeaks) {
    // Noise compresses badly: far more than 600 bytes. libjpeg continues in a
    // buffer of its own, which must be freed (LeakSanitizer watches), and
    // nothing may be written past the capacity.
    std::vector<uint8_t> image(kFingerImageBytes);
    // Linear congruential noise; the byte is taken from bits 16 and up, whose sequence has a
    // longer period than the low bits.
    uint32_t seed = 12345;
    for (auto& p : image) {
        seed = seed * 1103515245u + 12345u;
        p = static_cast<uint8_t>(seed >> 16);
    }
    const size_t capacity = 600;
    // 64 guard bytes of 0xA5 past the capacity catch any write beyond it.
    std::vector<uint8_t> out(capacity + 64, 0xA5);
    // A result of 0 means the JPEG did not fit in the capacity given.
    EXPECT_EQ(EncodeFingerJpeg(image.data(), out.data(), capacity), 0u);
    for (size_t i = capacity; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0xA5) << "written past the buffer at " << i;
    // The same noise fits the real buffer: the service's JPEG always fits.
    std::vector<uint8_t> full(kFingerJpegBytes);
    EXPECT_GT(EncodeFingerJpeg(image.data(), full.data(), full.size()), 0u);
}

TEST(EncodeFingerJpeg, EncoderErrorsReturnInsteadOfEndingTheProcess) {
    // libjpeg's own error manager would call exit() for each of these.
    struct Case {
        const char* name;
        int width, height;
    };
    const Case cases[] = {
        {"empty image", 0, 360}, {"no rows", 256, 0}, {"taller than JPEG allows", 1, 70000}};
    // 70000 bytes covers the largest case, 1 x 70000, which exceeds JPEG's 65535 limit on a
    // dimension.
    std::vector<uint8_t> pixels(70000, 128);
    std::vector<uint8_t> out(kFingerJpegBytes);
    for (const Case& c : cases) {
        EXPECT_EQ(CompressGreyJpeg(pixels.data(), c.width, c.height, 65, out.data(), out.size()), 0u)
            << c.name;
    }
}

}  // namespace
