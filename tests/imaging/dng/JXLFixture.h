/*
 * Encodes 16-bit sample buffers into lossless JPEG XL in memory and throws std::runtime_error if a
 * checked encoder step fails. The first function takes the bit depth; the second fixes it at 16
 * and has the signature that RawFixture::jxlEncode accepts.
 */
#pragma once
// Lossless JPEG XL tiles for the tests, written with libjxl's encoder.

#include "imaging/dng/TiffBuilder.h"

#include <jxl/encode.h>

#include <stdexcept>

namespace derodedo::testing {

inline ByteVec encodeJXLFixtureBits(int width, int height, int samples, const std::vector<std::uint16_t>& values,
                                    int bits) {
    JxlEncoder* enc = JxlEncoderCreate(nullptr);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<std::uint32_t>(width);
    info.ysize = static_cast<std::uint32_t>(height);
    info.bits_per_sample = static_cast<std::uint32_t>(bits);
    info.num_color_channels = samples == 1 ? 1 : 3;
    // Lossless coding needs the original colour space; otherwise libjxl would convert to its own
    // XYB.
    info.uses_original_profile = JXL_TRUE;
    ByteVec out;
    bool ok = JxlEncoderSetBasicInfo(enc, &info) == JXL_ENC_SUCCESS;
    JxlColorEncoding ce;
    JxlColorEncodingSetToLinearSRGB(&ce, samples == 1 ? JXL_TRUE : JXL_FALSE);
    ok = ok && JxlEncoderSetColorEncoding(enc, &ce) == JXL_ENC_SUCCESS;
    JxlEncoderFrameSettings* fs = JxlEncoderFrameSettingsCreate(enc, nullptr);
    ok = ok && JxlEncoderSetFrameLossless(fs, JXL_TRUE) == JXL_ENC_SUCCESS;
    JxlEncoderFrameSettingsSetOption(fs, JXL_ENC_FRAME_SETTING_EFFORT, 1);
    std::vector<std::uint16_t> px = values;
    // Values must not exceed the bit depth's maximum. At 12 bits, 4095 becomes 65535 and 1 becomes
    // 16.
    if (bits < 16) {
        // libjxl takes 16-bit buffers scaled to the full range.
        for (auto& v : px) v = static_cast<std::uint16_t>(v * 65535u / ((1u << bits) - 1u));
    }
    JxlPixelFormat pf{static_cast<std::uint32_t>(samples), JXL_TYPE_UINT16, JXL_NATIVE_ENDIAN, 0};
    ok = ok && JxlEncoderAddImageFrame(fs, &pf, px.data(), px.size() * 2) == JXL_ENC_SUCCESS;
    // Tells the encoder that no more frames follow, so that the loop below can finish the stream.
    JxlEncoderCloseInput(enc);
    if (ok) {
        out.resize(4096);
        std::uint8_t* next = out.data();
        std::size_t avail = out.size();
        for (;;) {
            const JxlEncoderStatus st = JxlEncoderProcessOutput(enc, &next, &avail);
            if (st == JXL_ENC_NEED_MORE_OUTPUT) {
                // resize() may move the buffer, so the write position is saved as a count and next
                // is rebuilt from it.
                const std::size_t used = static_cast<std::size_t>(next - out.data());
                out.resize(out.size() * 2);
                next = out.data() + used;
                avail = out.size() - used;
                continue;
            }
            ok = st == JXL_ENC_SUCCESS;
            out.resize(static_cast<std::size_t>(next - out.data()));
            break;
        }
    }
    // Comes before the throw so that a failed encode also releases the encoder.
    JxlEncoderDestroy(enc);
    if (!ok) throw std::runtime_error("JPEG XL fixture could not be encoded");
    return out;
}

inline ByteVec encodeJXLFixture(int width, int height, int samples, const std::vector<std::uint16_t>& values) {
    return encodeJXLFixtureBits(width, height, samples, values, 16);
}

}  // namespace derodedo::testing
