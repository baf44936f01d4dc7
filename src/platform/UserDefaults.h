#pragma once
// The user's settings: a typed key-value store kept as JSON in
// $XDG_CONFIG_HOME/Derodedo/defaults.json. Reads may come from any thread;
// writes change the value in memory at once and reach the file shortly after
// (atomically), and at the latest on flush() or when the store is destroyed.
//
// Values keep their kind: a bool is not a number, an integer is not a real,
// data (bytes) is not text, so callers can tell "unset" from "set to false".

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace derodedo {

class UserDefaults {
public:
    enum class Kind { missing, boolean, integer, real, text, data, array, dictionary };

    // The application's store, at the path above (decided on first use).
    static UserDefaults& standard();

    explicit UserDefaults(std::filesystem::path file);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::filesystem::path& file() const;

    Kind kind(const std::string& key) const;
    bool has(const std::string& key) const { return kind(key) != Kind::missing; }

    // Lenient readers in the manner of the platform's defaults: a missing key
    // gives false / 0 / none; a number reads as a bool (non-zero), a bool as a
    // number (0 or 1); text "1", "true", "yes" reads as true and numeric text as
    // its number.
    bool boolean(const std::string& key) const;
    std::int64_t integer(const std::string& key) const;
    double real(const std::string& key) const;
    std::optional<std::string> text(const std::string& key) const;  // numbers read as their text
    std::optional<std::vector<std::uint8_t>> data(const std::string& key) const;
    std::optional<std::vector<std::string>> stringArray(const std::string& key) const;

    // Strict readers: none unless the stored value has exactly that kind.
    std::optional<bool> storedBool(const std::string& key) const;
    std::optional<std::int64_t> storedInteger(const std::string& key) const;
    std::optional<double> storedReal(const std::string& key) const;  // integers count as reals

    // Arrays and dictionaries as JSON (include <nlohmann/json.hpp> to use).
    std::optional<nlohmann::json> jsonValue(const std::string& key) const;

    void set(const std::string& key, bool value);
    void set(const std::string& key, int value) { set(key, static_cast<std::int64_t>(value)); }
    void set(const std::string& key, std::int64_t value);
    void set(const std::string& key, double value);
    void set(const std::string& key, const std::string& value);
    void set(const std::string& key, const char* value) { set(key, std::string(value)); }
    void setData(const std::string& key, const std::vector<std::uint8_t>& value);
    void setStringArray(const std::string& key, const std::vector<std::string>& value);
    void setJSON(const std::string& key, const nlohmann::json& value);  // array or dictionary
    void remove(const std::string& key);

    // Writes pending changes now; false when the file could not be written.
    // While writes are held it writes nothing and answers true.
    bool flush();
    // Holds every write (the file is neither made nor changed; changes stay
    // in memory and are lost if the process ends) until released, when the
    // changes made meanwhile are written behind as usual.
    void holdWrites(bool held);
    // Drops the in-memory values and reads the file again (tests).
    void reload();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace derodedo
