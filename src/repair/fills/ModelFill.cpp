// Placeholder: the model-fill driver comes with its own work; until then the
// model's pixels stay as they are.

#include "repair/fills/ModelFill.h"

#include "repair/core/PendingNotice.h"

namespace derodedo::Inpainter {

bool lamaFill(Bytes&, Words*, int, int, const Mask&, const std::vector<int>&, InpaintModel&, int,
              const std::vector<int>&, const ShouldContinue&, const Progress&) {
    static std::once_flag once;
    detail::placeholderNotice(once, "lamaFill");
    return true;
}

bool lamaFillSequential(Bytes&, Words*, int, int, const Mask&, const std::vector<int>&, InpaintModel&, int,
                        const ShouldContinue&, const Progress&) {
    static std::once_flag once;
    detail::placeholderNotice(once, "lamaFillSequential");
    return true;
}

}  // namespace derodedo::Inpainter
