/*
 * Loads a picture file into memory and hands it to the decoder that its first bytes call for.
 * decodeImageFile sets a size limit, readWholeFile fetches the bytes, in parallel blocks when the
 * file is large, and sniff picks the TIFF, JPEG or PNG decoder. Failures to open, read, recognise
 * or allocate come back as a null picture. allocatePixels, spaceFor and readAt are helpers
 * declared for the decoders as well.
 */
#include "platform/Dispatch.h"
#include "platform/graphics/DecodeInternal.h"
#include "platform/LargeMemory.h"
#include "platform/graphics/PixelLayout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>

namespace derodedo::gfx {
namespace detail {

std::shared_ptr<std::uint8_t[]> allocatePixels(std::size_t bytes) {
    // An empty request gives null, the same answer as a failed allocation.
    if (bytes == 0) return nullptr;
    std::shared_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[bytes]);
    if (block) memory::adviseHugePages(block.get(), bytes);
    return block;
}

ColorSpaceRef spaceFor(std::span<const std::uint8_t> icc, ColorModel model) {
    if (!icc.empty()) {
        // A profile of another model cannot describe these pixels, so an RGB profile in a gray
        // file is passed over for the default gray.
        if (auto space = ColorSpace::fromICC(icc); space && space->model() == model) return space;
    }
    return defaultSpace(model);
}

std::size_t readAt(int fd, std::uint8_t* dst, std::size_t n, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < n) {
        // pread leaves the descriptor's position alone, so several threads can read through one
        // descriptor. Interrupted calls are retried; end of file or an error ends the loop with a
        // short count.
        const ssize_t got = ::pread(fd, dst + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

namespace {

// Owns a descriptor and closes it on each way out of the scope. Copying is disabled because two
// owners would close the same descriptor twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The whole file in memory. Reading (not mapping) keeps a file that another
// program truncates meanwhile from faulting us: it just decodes as truncated.
std::optional<FileBytes> readWholeFile(const std::filesystem::path& path, std::uint64_t limit) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > limit) return std::nullopt;
    FileBytes file;
    file.data = allocatePixels(static_cast<std::size_t>(size));
    if (!file.data) return std::nullopt;
    constexpr std::size_t kBlock = std::size_t{8} << 20;
    const std::size_t n = static_cast<std::size_t>(size);
    // Files under 32 MiB are read in one go; larger ones are split into 8 MiB blocks, so 33 MiB
    // makes five blocks, the last of 1 MiB.
    if (n < 4 * kBlock) {
        file.size = readAt(fd.get(), file.data.get(), n, 0);
    } else {
        const std::size_t blocks = (n + kBlock - 1) / kBlock;
        std::atomic<std::size_t> shortAt{n};
        dispatch::concurrentPerform(blocks, [&](std::size_t b) {
            const std::size_t start = b * kBlock, len = std::min(kBlock, n - start);
            const std::size_t got = readAt(fd.get(), file.data.get() + start, len, start);
            if (got < len) {
                std::size_t cur = shortAt.load();
                // Keeps the lowest offset at which a block ran short, since bytes after a gap are
                // not usable. If a 40 MiB file shrinks to 20 MiB, blocks stop at 20, 24 and 32 MiB
                // and the size becomes 20 MiB. A failed exchange reloads `cur`, so the comparison
                // is repeated with the current value.
                while (start + got < cur && !shortAt.compare_exchange_weak(cur, start + got)) {
                }
            }
        });
        file.size = shortAt.load();
    }
    if (file.size == 0) return std::nullopt;
    return file;
}

}  // namespace

Kind sniff(const std::uint8_t* p, std::size_t n) {
    if (n >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) return Kind::png;
    if (n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return Kind::jpeg;
    // Both byte orders are accepted, with 42 for classic TIFF and 43 for BigTIFF.
    if (n >= 4 && ((p[0] == 'I' && p[1] == 'I' && (p[2] == 42 || p[2] == 43) && p[3] == 0) ||
                   (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && (p[3] == 42 || p[3] == 43))))
        return Kind::tiff;
    return Kind::unknown;
}

}  // namespace detail

ImageRef decodeImageFile(const std::filesystem::path& path, const DecodeOptions& options) {
    // A file may hold at most a few times its pixels' bytes in metadata and
    // previews; one far larger than the largest accepted picture is refused
    // unread.
    const std::uint64_t limit = options.maxPixels * 16 + (std::uint64_t{256} << 20);
    auto file = detail::readWholeFile(path, limit);
    if (!file) return nullptr;
    try {
        switch (detail::sniff(file->begin(), file->size)) {
        case detail::Kind::tiff: return detail::decodeTIFF(*file, options);
        case detail::Kind::jpeg: return detail::decodeJPEG(*file, options);
        case detail::Kind::png: return detail::decodePNG(*file, options);
        case detail::Kind::unknown: return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return nullptr;
}

}  // namespace derodedo::gfx
