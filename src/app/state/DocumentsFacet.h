#pragma once
// The open roll: the documents in filmstrip order, the current image, the
// selection and the look-ahead work around the current image.

#include "app/state/Facet.h"
#include "document/ImageDoc.h"
#include "platform/Tasks.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace derodedo {

using DocRef = std::shared_ptr<ImageDoc>;

class DocumentsFacet : public Facet<DocumentsFacet> {
public:
    explicit DocumentsFacet(ObservableObject& o);

    Published<std::vector<DocRef>> docs;
    // Every write, the same value included, publishes the healing state of
    // the new current image and restarts the neighbour prefetch.
    Published<std::optional<std::string>> currentID;
    TaskHandle prefetchTask;
    TaskHandle lineupAheadTask;
    Published<std::set<std::string>> selectedIDs;
    std::optional<std::string> selectionAnchor;

    // The open document of that id, or null once it has left the roll: work
    // that comes back from another thread finds its image by this.
    DocRef openDoc(const std::string& id) const;

    // Raw scans whose hand-off view was lined up this run (one per process).
    static std::set<std::string>& linedUpAhead();
    static bool& lineupInFlight();
};

}  // namespace derodedo
