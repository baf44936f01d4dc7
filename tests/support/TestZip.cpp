/*
 * Builds a zip archive in a growing memory buffer through libzip, then reads the finished bytes
 * back as a string.
 */
#include "TestZip.h"

#include <zip.h>

#include <stdexcept>

namespace derodedo::testing {

std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) throw std::runtime_error("zip buffer");
    // Closing the archive releases its reference to the buffer; this extra one keeps the buffer
    // readable until zip_source_free below.
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip open");
    for (const auto& [name, bytes] : entries) {
        // The source points at the caller's bytes without copying them. They are read in
        // zip_close, so entries must stay unchanged until then.
        zip_source_t* entry = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (!entry || zip_file_add(archive, name.c_str(), entry, ZIP_FL_ENC_UTF_8) < 0)
            throw std::runtime_error("zip add");
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip close");
    std::string out;
    if (zip_source_open(buffer) == 0) {
        zip_source_seek(buffer, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(buffer);
        zip_source_seek(buffer, 0, SEEK_SET);
        out.resize(static_cast<std::size_t>(size));
        zip_source_read(buffer, out.data(), out.size());
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return out;
}

}  // namespace derodedo::testing
