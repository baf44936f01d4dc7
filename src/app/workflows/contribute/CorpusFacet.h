#pragma once
// The developer corpus: the stems of the correction pairs in it, cached
// between launches so the filmstrip's badges are right at once; and the
// census folder beside it, where ground-truth frames go.

#include "app/state/Facet.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace derodedo {

class ImageDoc;

class CorpusFacet : public Facet<CorpusFacet> {
public:
    void refreshCorpusStems();
    void noteWrittenToCorpus(const std::filesystem::path& url);
    bool isInCorpus(ImageDoc& doc) const;
    static std::string devStem(const std::filesystem::path& url);
    static void saveCorpusCache(const std::set<std::string>& stems, const std::string& base);
    static std::filesystem::path corpusCacheURL();

    std::optional<std::filesystem::path> censusDir() const;
    static std::string censusStem(const std::filesystem::path& url);
    bool censusExportExists(ImageDoc& doc) const;
    // Flagged as a census frame, or its ground truth is in the census folder
    // (it is then flagged from here on).
    bool isCensusFrame(ImageDoc& doc) const;
};

}  // namespace derodedo
