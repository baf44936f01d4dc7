#pragma once
// What the workflows reach of the corrections side: the training store and
// its rules live in src/contribute (CorrectionStore); this is the state's
// small view of it.

#include "contribute/CorrectionStore.h"

#include <cstdint>
#include <functional>

namespace derodedo {

class Corrections {
public:
    explicit Corrections(std::function<bool()> contributing) : contributing_(std::move(contributing)) {}
    // Whether the user contributes corrections.
    bool contributing() const { return contributing_ && contributing_(); }
    // The samples waiting in the training store.
    std::int64_t count() const { return CorrectionStore::count(); }

private:
    std::function<bool()> contributing_;
};

}  // namespace derodedo
