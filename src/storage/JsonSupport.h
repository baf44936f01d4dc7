#pragma once
// Internal to the store: the JSON text the store writes and the strict readers
// it decodes with. Written JSON is compact, keeps keys in the order they are
// written, escapes "/" as "\/", writes whole-valued doubles without a fraction
// (10, not 10.0) and other doubles in the shortest form that reads back the
// same. Include only from the store's own .cpp files (it pulls in json.hpp).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace derodedo::storejson {

class Writer {
public:
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view k);
    void string(std::string_view v);
    void boolean(bool v);
    void integer(std::int64_t v);
    void unsignedInteger(std::uint64_t v);
    void number(double v);  // a non-finite value makes the whole text fail
    void null();
    void value(const nlohmann::json& v);  // any parsed value, in its own key order

    // The text, or none when a value could not be written.
    std::optional<std::string> finish() &&;
    bool ok() const { return ok_; }

private:
    void separate();
    std::string s_;
    std::vector<bool> first_;
    bool afterKey_ = false;
    bool ok_ = true;
};

// The number text of a double as written into the store.
std::string numberText(double v);
// A double as Swift prints it in a message: "2.0", "0.25".
std::string decimalText(double v);

// Parses without throwing; discarded (is_discarded()) on any error.
nlohmann::json parse(std::span<const std::uint8_t> bytes);
nlohmann::json parse(std::string_view text);

// Strict readers over one object: a key that is absent or null gives none for
// the optional readers and fails the required ones; a present value of the
// wrong kind fails either way. `ok` turns false at the first failure.
class Fields {
public:
    explicit Fields(const nlohmann::json& object) : o_(object), ok_(object.is_object()) {}
    bool ok() const { return ok_; }

    std::string reqString(const char* key);
    bool reqBool(const char* key);
    double reqDouble(const char* key);
    std::int64_t reqInt(const char* key);
    std::optional<std::string> optString(const char* key);
    std::optional<bool> optBool(const char* key);
    std::optional<double> optDouble(const char* key);
    std::optional<std::int64_t> optInt(const char* key);
    std::optional<std::vector<double>> optDoubles(const char* key);
    // The raw value when present and not null.
    const nlohmann::json* optValue(const char* key);
    const nlohmann::json* reqValue(const char* key);
    void fail() { ok_ = false; }

private:
    const nlohmann::json* find(const char* key) const;
    const nlohmann::json& o_;
    bool ok_;
};

bool asInt64(const nlohmann::json& v, std::int64_t& out);
bool asDouble(const nlohmann::json& v, double& out);

}  // namespace derodedo::storejson
