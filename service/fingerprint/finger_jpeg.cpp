// The JPEG encoding of fingerprint images, on libjpeg's memory destination.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "finger_image.h"

namespace {

// libjpeg's standard error manager ends the process with exit(); this one
// jumps back into CompressGreyJpeg, which reports the failure.
struct JpegErrorManager {
    jpeg_error_mgr standard;
    std::jmp_buf back;
};

[[noreturn]] void ReturnFromJpegError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->back, 1);
}

// Encoder warnings and traces are not shown: the service has no console.
void DropJpegMessage(j_common_ptr) {}

}  // namespace

size_t CompressGreyJpeg(const uint8_t* pixels, int width, int height, int quality, uint8_t* out,
                        size_t capacity) {
    // An empty destination would make libjpeg start in a buffer of its own.
    if (out == nullptr || capacity == 0 || capacity > 0xFFFFFFFFu) return 0;
    jpeg_compress_struct cinfo;
    JpegErrorManager errors;
    cinfo.err = jpeg_std_error(&errors.standard);
    errors.standard.error_exit = ReturnFromJpegError;
    errors.standard.output_message = DropJpegMessage;
    unsigned char* buffer = out;
    unsigned long size = static_cast<unsigned long>(capacity);
    if (setjmp(errors.back) != 0) {
        // The memory destination hands a buffer back only when it finishes,
        // which is after the last point that can fail.
        jpeg_destroy_compress(&cinfo);
        return 0;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width < 0 ? 0 : width);
    cinfo.image_height = static_cast<JDIMENSION>(height < 0 ? 0 : height);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(pixels + static_cast<size_t>(cinfo.next_scanline) * cinfo.image_width);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    if (buffer != out) {
        // Longer than `out`: libjpeg went on in a buffer of its own, which is
        // ours to free; the JPEG does not fit, so there is none.
        std::free(buffer);
        return 0;
    }
    return static_cast<size_t>(size);
}
