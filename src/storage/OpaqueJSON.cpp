/*
 * Holds a parsed JSON value behind a shared pointer to const, so copies cost a reference count and
 * equality compares contents only when the pointers differ.
 */
#include "storage/OpaqueJSON.h"

#include <nlohmann/json.hpp>

namespace derodedo {

OpaqueJSON::OpaqueJSON(const nlohmann::json& value) : value_(std::make_shared<const nlohmann::json>(value)) {}
OpaqueJSON::OpaqueJSON(nlohmann::json&& value) : value_(std::make_shared<const nlohmann::json>(std::move(value))) {}

bool OpaqueJSON::operator==(const OpaqueJSON& other) const {
    return value_ == other.value_ || *value_ == *other.value_;
}

}  // namespace derodedo
