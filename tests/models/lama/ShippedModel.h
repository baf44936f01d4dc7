#pragma once
// The inpainting model the application ships, for the tests that check it;
// none while none ships.

#include "models/lama/LamaEngine.h"
#include "platform/DustError.h"

#include <memory>

namespace derodedo::testing {

inline std::unique_ptr<LamaEngine> shippedLama() {
    try {
        return std::make_unique<LamaEngine>();
    } catch (const DustError& e) {
        if (e.kind() != DustError::Kind::model) throw;
        return nullptr;
    }
}

}  // namespace derodedo::testing
