/*
 * Turns failures into the text a user reads: the message is built from kind and payload while the
 * exception is being constructed, and the advice is chosen on request from the kind alone.
 */
#include "platform/DustError.h"

namespace derodedo {

std::string DustError::describe(Kind kind, const std::string& payload) {
    switch (kind) {
    case Kind::load: return "Couldn't open " + payload;
    case Kind::save: return "Couldn't save " + payload;
    case Kind::context: return "Graphics context failure";
    case Kind::model: return "Dust detector model missing from app bundle";
    case Kind::prediction: return "Model prediction failed";
    }
    // Reached only by a value outside the enumerators; without a default label, the compiler can
    // warn when a new kind has no text.
    return {};
}

std::optional<std::string> DustError::recoverySuggestion() const {
    switch (kind_) {
    case Kind::model:
        return "Reinstall Derodedo, or install the latest version\u2014the detector ships inside the app.";
    case Kind::prediction: return "Try again; if it persists, reinstall Derodedo.";
    default: return std::nullopt;
    }
}

std::string errorText(const std::exception_ptr& error, const std::string& fallback) {
    try {
        // Rethrowing a null pointer is undefined, so it is tested first.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return fallback;
}

}  // namespace derodedo
