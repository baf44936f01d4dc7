#pragma once
// The way back from a repaired raw DNG: the positions and original values of
// every sensor sample a repair changed, with the identity of the raw data they
// belong to. The record is kept in private tag 65117 of the first IFD and, when
// the file's DNGPrivateData is absent or in Adobe's section form, as the
// section "VlMn" of that block too, which survives Lightroom's rewrites.
//
// Everything here is a pure function of its arguments; malformed input gives
// none, never a read outside the data.

#include "imaging/dng/DNGFile.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace derodedo::RawUndo {

using Bytes = std::vector<std::uint8_t>;

struct Record {
    Bytes rawID;   // RawDataUniqueID as the writer found it, at most 255 bytes
    Bytes digest;  // NewRawImageDigest as the writer found it, at most 255 bytes
    std::int64_t sampleCount = 0;       // samples of the image the record was made against
    std::vector<std::int64_t> indices;  // changed samples, strictly increasing
    std::vector<std::uint16_t> values;  // their original values, in the order of indices

    bool operator==(const Record&) const = default;
};

// "Derodedo" and a 0x00 byte.
const Bytes& maker();
// "RAWUNDO1".
const Bytes& format();
// "Adobe" and a 0x00 byte.
const Bytes& adobe();
// "VlMn".
const Bytes& sectionKey();
inline constexpr int tag = 65117;
inline constexpr int privateDataTag = 50740;

// The record of the samples that differ between the two lists.
Record record(std::span<const std::uint16_t> original, std::span<const std::uint16_t> changed, const Bytes& rawID,
              const Bytes& digest);
// The record for a file that may already carry one: it always leads back to
// the samples before the first repair, under the first original's identity.
Record record(std::span<const std::uint16_t> from, const std::optional<Record>& earlier,
              std::span<const std::uint16_t> changed, const Bytes& rawID, const Bytes& digest);

// The encoded record. The counts are stored in 32 bits: callers refuse raws
// of 2^32 samples or more before they get here.
Bytes encode(const Record& record);
std::optional<Record> decode(std::span<const std::uint8_t> data);

// Puts the original values back; the indices restored, or empty (and nothing
// changed) when the record does not fit the samples.
std::vector<std::int64_t> apply(const Record& record, std::vector<std::uint16_t>& samples);

struct Section {
    Bytes key;
    Bytes data;
    bool operator==(const Section&) const = default;
};
// The sections of a DNGPrivateData block in Adobe's form; none when the block
// is in another form or a section runs past the end.
std::optional<std::vector<Section>> sections(std::span<const std::uint8_t> block);
Bytes container(const std::vector<Section>& sections);
// The new DNGPrivateData for a file whose block is `existing`, with the
// program's section set to `record` (taken out when none). Empty data means
// the tag goes; none means another maker owns the block and it stays as it is.
std::optional<Bytes> privateData(const std::optional<Bytes>& existing, const std::optional<Bytes>& record);

// The record a file carries: tag 65117 first, else the first "VlMn" section.
std::optional<Record> find(const DNGFile& file);
// Whether the record, if any, sits where Lightroom keeps it on export.
bool survivesLightroom(const DNGFile& file);

}  // namespace derodedo::RawUndo
