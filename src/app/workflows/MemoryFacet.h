#pragma once
// Two budgets over what the open images hold in memory, both from the
// machine's memory: decoded images (the current one, its neighbours and the
// most recently selected that fit stay) and thumbnails (those on screen
// stay); and the answer to memory pressure.

#include "app/state/DocumentsFacet.h"
#include "app/state/Facet.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace derodedo {

class MemoryFacet : public Facet<MemoryFacet> {
public:
    MemoryFacet();

    // The machine's memory in bytes (tests give their own).
    std::function<std::int64_t()> physicalMemory;

    std::int64_t scanBudget() const;
    std::int64_t thumbBudget() const;
    void evictBeyondLRU();
    void thumbAppeared(const DocRef& doc, const std::string& file, int line);
    void thumbDisappeared(const DocRef& doc);
    void watchMemoryPressure();
    void shedMemory(bool critical);

private:
    void pruneThumbnails();
    // The open images by id, as of `indexedDocs_`: every thumbnail that
    // appears may prune, and a scrolled grid shows dozens a frame. Weak, so
    // a closed image is not kept alive by the index.
    std::vector<std::weak_ptr<ImageDoc>> indexedDocs_;
    std::unordered_map<std::string, std::weak_ptr<ImageDoc>> docIndex_;
};

}  // namespace derodedo
