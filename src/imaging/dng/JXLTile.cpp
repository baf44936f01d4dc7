/*
 * Decodes one JPEG XL tile into interleaved 16-bit samples with libjxl, and answers nullopt for
 * input that is malformed, cut short or of an unsupported kind. The decoder is driven as a loop of
 * events: basic info, where format and size are checked, then the request for an output buffer,
 * then the full image and success. The image and the pixel format are filled in at the first event
 * and relied on by the later ones, so their order matters.
 */
#include "imaging/dng/JXLTile.h"

#include <jxl/decode.h>

#include <memory>

namespace derodedo {

namespace {

// Lets unique_ptr destroy the decoder on every early return.
struct DecoderFree {
    void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};

// As for lossless JPEG tiles: a header asking for far more samples than its
// bytes could carry is refused before anything is allocated.
constexpr std::uint64_t kSamplesPerByte = 64;
// Added to the per-byte limit so that small, very flat tiles still pass: 1000 bytes may declare up
// to 64,000 + 1,048,576 samples.
constexpr std::uint64_t kSampleAllowance = std::uint64_t{1} << 20;

}  // namespace

std::optional<DNGFile::JXLImage> decodeJXLTile(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    const JxlSignature sig = JxlSignatureCheck(bytes.data(), bytes.size());
    if (sig != JXL_SIG_CODESTREAM && sig != JXL_SIG_CONTAINER) return std::nullopt;
    std::unique_ptr<JxlDecoder, DecoderFree> dec(JxlDecoderCreate(nullptr));
    if (!dec) return std::nullopt;
    if (JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS)
        return std::nullopt;
    if (JxlDecoderSetInput(dec.get(), bytes.data(), bytes.size()) != JXL_DEC_SUCCESS) return std::nullopt;
    // Says that no more bytes will follow, so a truncated tile ends the loop instead of waiting
    // for input.
    JxlDecoderCloseInput(dec.get());

    DNGFile::JXLImage img;
    // Native byte order lets the samples be used directly as uint16_t, and alignment 0 means rows
    // without padding. The single channel is provisional until the basic info arrives.
    JxlPixelFormat format{1, JXL_TYPE_UINT16, JXL_NATIVE_ENDIAN, 0};
    bool haveInfo = false;
    bool haveImage = false;
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
        switch (status) {
            case JXL_DEC_BASIC_INFO: {
                JxlBasicInfo info;
                if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS) return std::nullopt;
                // Raw samples are 16-bit integers; floating point is not raw data we rewrite.
                if (info.bits_per_sample != 16 || info.exponent_bits_per_sample != 0) return std::nullopt;
                if (info.num_color_channels != 1 && info.num_color_channels != 3) return std::nullopt;
                if (info.xsize == 0 || info.ysize == 0 || info.xsize > 65535 || info.ysize > 65535) return std::nullopt;
                const std::uint64_t values = std::uint64_t{info.xsize} * info.ysize * info.num_color_channels;
                if (values > kSamplesPerByte * bytes.size() + kSampleAllowance) return std::nullopt;
                img.width = static_cast<int>(info.xsize);
                img.height = static_cast<int>(info.ysize);
                img.samples = static_cast<int>(info.num_color_channels);
                // Asking for the colour channels only drops an alpha channel.
                format.num_channels = info.num_color_channels;
                haveInfo = true;
                break;
            }
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                if (!haveInfo) return std::nullopt;
                std::size_t size = 0;
                if (JxlDecoderImageOutBufferSize(dec.get(), &format, &size) != JXL_DEC_SUCCESS) return std::nullopt;
                const std::size_t want = static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) *
                                         static_cast<std::size_t>(img.samples);
                // The decoder writes size bytes into values, so both must agree exactly: 256x256x1
                // needs 131,072.
                if (size != want * sizeof(std::uint16_t)) return std::nullopt;
                img.values.assign(want, 0);
                if (JxlDecoderSetImageOutBuffer(dec.get(), &format, img.values.data(), size) != JXL_DEC_SUCCESS)
                    return std::nullopt;
                break;
            }
            case JXL_DEC_FULL_IMAGE:
                haveImage = true;
                break;
            case JXL_DEC_SUCCESS:
                if (!haveImage) return std::nullopt;
                return img;
            // Covers decoder errors and requests for more input alike.
            default:
                return std::nullopt;
        }
    }
}

}  // namespace derodedo
