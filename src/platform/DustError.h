#pragma once
// The application-wide error for reading, writing and model failures.

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace derodedo {

class DustError : public std::runtime_error {
public:
    enum class Kind { load, save, context, model, prediction };

    static DustError load(const std::string& fileName) { return DustError(Kind::load, fileName); }
    static DustError save(const std::string& fileNameOrMessage) { return DustError(Kind::save, fileNameOrMessage); }
    static DustError context() { return DustError(Kind::context, {}); }
    static DustError model() { return DustError(Kind::model, {}); }
    static DustError prediction() { return DustError(Kind::prediction, {}); }

    Kind kind() const { return kind_; }
    const std::string& payload() const { return payload_; }
    // Same text as what().
    std::string description() const { return what(); }
    std::optional<std::string> recoverySuggestion() const;

    static std::string describe(Kind kind, const std::string& payload);

private:
    DustError(Kind kind, std::string payload)
        : std::runtime_error(describe(kind, payload)), kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::string payload_;
};

// The message of a failure caught as an exception pointer, for the status
// line; `fallback` when it carries none (not a std::exception, or null).
std::string errorText(const std::exception_ptr& error, const std::string& fallback = "Unknown error");

}  // namespace derodedo
