/*
 * Derives a stem from the file name alone; folders play no part.
 */
#include "document/DevStem.h"

#include "imaging/ScanImage.h"

namespace derodedo::DevStem {

std::string forURL(const std::filesystem::path& url) {
    return url.stem().string() + (ScanImage::isRaw(url) ? "-dng-dev" : "-dev");
}

}  // namespace derodedo::DevStem
