/*
 * Opens a file, takes its length from lseek and hands descriptor and length to a structure test,
 * which checks that the end of the data lies within the file. The extension picks the test in
 * check, while checkContainer goes straight to the TIFF one. The tests lean on the 17-byte minimum
 * their callers enforce: they subtract from the length without checking it again. The question
 * about writers stands apart and reads no content.
 */
#include "hotfolder/FileCompleteness.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace derodedo::FileCompleteness {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Exactly `count` bytes at `at`, or nothing (a short read counts as failed).
std::optional<Bytes> readAt(int fd, std::uint64_t at, std::size_t count) {
    // An empty request counts as failed, so tiff does not ask for the entries of a directory that
    // has none.
    if (count == 0) return std::nullopt;
    Bytes out(count);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, out.data() + got, count - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR) continue;
        // Zero means end of file: one that shrank after its length was taken fails here instead of
        // looping for ever.
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return out;
}

// The extension without its dot, so "SCAN.TIF" gives "tif". The unsigned char parameter matters,
// as tolower is undefined for negative values.
std::string lowerExtension(const std::filesystem::path& url) {
    std::string ext = url.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Looks backwards for the end marker FF D9 in the last 16384 bytes, so padding after it does no
// harm. For 20000 bytes the read starts at 3616.
Verdict jpeg(int fd, std::uint64_t size) {
    const std::uint64_t window = std::min<std::uint64_t>(size, 16384);
    auto tail = readAt(fd, size - window, static_cast<std::size_t>(window));
    if (!tail) return Verdict::unknown;
    for (std::size_t i = tail->size() - 1; i >= 1; --i)
        if ((*tail)[i - 1] == 0xFF && (*tail)[i] == 0xD9) return Verdict::complete;
    return Verdict::incomplete;
}

// A PNG ends with a 12-byte IEND chunk: 4 bytes of length, 4 of name, 4 of checksum. The name must
// therefore sit at bytes 4 to 7 of the tail, and anything appended after the chunk gives
// incomplete.
Verdict png(int fd, std::uint64_t size) {
    auto tail = readAt(fd, size - 12, 12);
    if (!tail) return Verdict::unknown;
    const Bytes& t = *tail;
    return t[4] == 'I' && t[5] == 'E' && t[6] == 'N' && t[7] == 'D' ? Verdict::complete : Verdict::incomplete;
}

// More strips or tiles than any scan has: such a header is not judged, so a
// hostile count never makes the test read a huge array.
constexpr std::uint64_t mostValues = 1'048'576;
// Value arrays are read in blocks of this many bytes.
constexpr std::size_t blockBytes = 64 * 1024;

enum class Values { none, tooMany };

// Reads the header, the first directory, then the offsets and byte counts of its strips or tiles.
// A structure that points past the end gives incomplete, a format not handled here gives unknown.
// With strips at 8 and 1008 of 1000 and 500 bytes, the file must hold at least 1508.
Verdict tiff(int fd, std::uint64_t size) {
    auto head = readAt(fd, 0, 8);
    if (!head) return Verdict::incomplete;
    bool little;
    if ((*head)[0] == 0x49 && (*head)[1] == 0x49)
        little = true;
    else if ((*head)[0] == 0x4D && (*head)[1] == 0x4D)
        little = false;
    else
        return Verdict::unknown;
    auto u16 = [little](const std::uint8_t* b) -> std::uint64_t {
        return little ? (b[0] | (b[1] << 8)) : ((b[0] << 8) | b[1]);
    };
    auto u32 = [little](const std::uint8_t* b) -> std::uint64_t {
        return little ? (std::uint64_t(b[0]) | std::uint64_t(b[1]) << 8 | std::uint64_t(b[2]) << 16 |
                         std::uint64_t(b[3]) << 24)
                      : (std::uint64_t(b[0]) << 24 | std::uint64_t(b[1]) << 16 | std::uint64_t(b[2]) << 8 |
                         std::uint64_t(b[3]));
    };
    // BigTIFF has 43 here and other field widths, so it is left unjudged.
    if (u16(head->data() + 2) != 42) return Verdict::unknown;
    const std::uint64_t ifd = u32(head->data() + 4);
    // The offset has 32 bits and the sum 64, so a huge offset cannot wrap round and pass.
    if (size < ifd + 2) return Verdict::incomplete;
    auto countBytes = readAt(fd, ifd, 2);
    if (!countBytes) return Verdict::incomplete;
    const std::uint64_t n = u16(countBytes->data());
    if (size < ifd + 2 + 12 * n) return Verdict::incomplete;
    // The entry count has 16 bits, which bounds this block at 65535 * 12 = 786420 bytes.
    std::optional<Bytes> block = n ? readAt(fd, ifd + 2, static_cast<std::size_t>(12 * n)) : Bytes{};
    if (!block) return Verdict::incomplete;

    // Tag to type, value count and the entry's position in block. A repeated tag keeps its last
    // entry.
    std::map<std::uint64_t, std::tuple<std::uint64_t, std::uint64_t, std::size_t>> table;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* e = block->data() + 12 * i;
        table[u16(e)] = {u16(e + 2), u32(e + 4), 12 * i};
    }

    // The largest offset + count is all that is needed, so arrays are
    // walked block by block without keeping them.
    struct Read {
        // Absent, present but unreadable, and too many are kept apart because the verdict differs:
        // the first lets the other layout serve, the second means incomplete, the third unknown.
        bool present = false;
        bool readable = false;
        bool tooMany = false;
        std::vector<std::uint64_t> values;
    };
    auto read = [&](std::uint64_t tag) {
        Read r;
        auto it = table.find(tag);
        if (it == table.end()) return r;
        r.present = true;
        const auto [type, count, at] = it->second;
        if (count == 0) return r;
        // Type 3 is a 2-byte value and type 4 a 4-byte one; another type leaves the result present
        // but not readable.
        const std::size_t elem = type == 3 ? 2 : type == 4 ? 4 : 0;
        if (!elem) return r;
        if (count > mostValues) {
            r.tooMany = true;
            return r;
        }
        const std::uint64_t length = count * elem;
        const std::uint8_t* entry = block->data() + at;
        r.values.reserve(static_cast<std::size_t>(count));
        // Up to 4 bytes of values lie in the entry itself, at byte 8: two short values at 8 and
        // 10, or a single long one, which is why the long case needs no k.
        if (length <= 4) {
            for (std::uint64_t k = 0; k < count; ++k)
                r.values.push_back(elem == 2 ? u16(entry + 8 + 2 * k) : u32(entry + 8));
        } else {
            const std::uint64_t offset = u32(entry + 8);
            if (size < offset + length) return r;
            for (std::uint64_t done = 0; done < length;) {
                // The block size is a multiple of 2 and 4, so no value straddles two blocks.
                // 100000 long values take 400000 bytes: six full blocks and one of 6784.
                const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes, length - done));
                auto bytes = readAt(fd, offset + done, chunk);
                // A fresh result drops the values gathered so far, so half an array is never
                // judged.
                if (!bytes) return Read{true, false, false, {}};
                for (std::size_t k = 0; k + elem <= chunk; k += elem)
                    r.values.push_back(elem == 2 ? u16(bytes->data() + k) : u32(bytes->data() + k));
                done += chunk;
            }
        }
        r.readable = true;
        return r;
    };

    Read strips = read(273), stripCounts = read(279), tiles = read(324), tileCounts = read(325);
    for (const Read* r : {&strips, &stripCounts, &tiles, &tileCounts}) {
        if (r->tooMany) return Verdict::unknown;
        if (r->present && !r->readable) return Verdict::incomplete;
    }
    // Strips win where both layouts are present; tiles serve only when the strip array is missing.
    const auto& offsets = strips.readable ? strips.values : tiles.values;
    const auto& counts = stripCounts.readable ? stripCounts.values : tileCounts.values;
    if (offsets.empty() || counts.empty() || offsets.size() != counts.size())
        return n >= 1 ? Verdict::unknown : Verdict::incomplete;
    std::uint64_t end = 0;
    // Both terms have at most 32 bits, so the 64-bit sum cannot overflow.
    for (std::size_t k = 0; k < offsets.size(); ++k) end = std::max(end, offsets[k] + counts[k]);
    return end <= size ? Verdict::complete : Verdict::incomplete;
}

}  // namespace

// Length is judged before the extension, so a file under 17 bytes is incomplete whatever its type,
// and unknown is left for longer files.
Verdict check(const std::filesystem::path& url) {
    // Non-blocking, so a special file never stalls the pass.
    const int fd = ::open(url.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Verdict::unknown;
    Verdict v;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
        v = Verdict::incomplete;
    } else if (end < 17) {
        v = Verdict::incomplete;
    } else {
        const auto size = static_cast<std::uint64_t>(end);
        const std::string ext = lowerExtension(url);
        if (ext == "jpg" || ext == "jpeg")
            v = jpeg(fd, size);
        else if (ext == "png")
            v = png(fd, size);
        else if (ext == "tif" || ext == "tiff")
            v = tiff(fd, size);
        else
            v = Verdict::unknown;
    }
    ::close(fd);
    return v;
}

Verdict checkContainer(const std::filesystem::path& url) {
    const int fd = ::open(url.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Verdict::unknown;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    // A failed lseek gives -1, which falls under the same limit.
    const Verdict v = end < 17 ? Verdict::incomplete : tiff(fd, static_cast<std::uint64_t>(end));
    ::close(fd);
    return v;
}

Writers openForWriting(const std::filesystem::path& url) {
    // Breaking our lease would send SIGIO, whose default ends the process;
    // the lease is held for no time at all, so the signal is ignored.
    static std::once_flag ignored;
    // The setting holds for the whole process, so once is enough.
    std::call_once(ignored, [] { ::signal(SIGIO, SIG_IGN); });
    const int fd = ::open(url.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Writers::unknown;
    Writers answer;
    // A read lease needs a descriptor opened read-only, so the open mode above must stay as it is.
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        answer = Writers::none;
    } else {
        // EAGAIN is the kernel's word for a conflicting open. errno has to be read before close,
        // which may change it.
        answer = errno == EAGAIN ? Writers::open : Writers::unknown;
    }
    ::close(fd);
    return answer;
}

}  // namespace derodedo::FileCompleteness
