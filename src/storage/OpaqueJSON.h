#pragma once
// A JSON value the store keeps for another part of the program without
// looking inside (the tone record of an image). Copies share the value.
// Include <nlohmann/json.hpp> where the value itself is built or read.

#include <nlohmann/json_fwd.hpp>

#include <memory>

namespace derodedo {

class OpaqueJSON {
public:
    explicit OpaqueJSON(const nlohmann::json& value);
    explicit OpaqueJSON(nlohmann::json&& value);
    const nlohmann::json& value() const { return *value_; }
    bool operator==(const OpaqueJSON& other) const;

private:
    std::shared_ptr<const nlohmann::json> value_;
};

}  // namespace derodedo
