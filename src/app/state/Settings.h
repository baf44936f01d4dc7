#pragma once
// The stored settings of the state, over the settings store it was made
// with. Each field reads its key the way its group says: a typed read (an
// absent Boolean is false, an absent integer 0) or an object read (used only
// when the stored value has the expected kind, else the fallback). Texts
// fall back only when nothing is stored, so a stored empty text stays empty.

#include "platform/UserDefaults.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace derodedo {

class Settings {
public:
    explicit Settings(UserDefaults& store) : store_(store) {}
    UserDefaults& store() const { return store_; }

    // Typed reads.
    bool typedBool(const std::string& key) const { return store_.boolean(key); }
    std::int64_t typedInt(const std::string& key) const { return store_.integer(key); }
    // Object reads.
    bool boolOr(const std::string& key, bool fallback) const { return store_.storedBool(key).value_or(fallback); }
    std::int64_t intOr(const std::string& key, std::int64_t fallback) const {
        return store_.storedInteger(key).value_or(fallback);
    }
    // A number; one that is not finite counts as another kind.
    double realOr(const std::string& key, double fallback) const;
    std::optional<double> real(const std::string& key) const;
    // Text lookups.
    std::string textOr(const std::string& key, const std::string& fallback) const {
        return store_.text(key).value_or(fallback);
    }
    std::optional<std::string> text(const std::string& key) const { return store_.text(key); }
    std::optional<std::vector<std::uint8_t>> data(const std::string& key) const { return store_.data(key); }

    void write(const std::string& key, bool v) const { store_.set(key, v); }
    void write(const std::string& key, std::int64_t v) const { store_.set(key, v); }
    void write(const std::string& key, int v) const { store_.set(key, static_cast<std::int64_t>(v)); }
    void write(const std::string& key, double v) const { store_.set(key, v); }
    void write(const std::string& key, const std::string& v) const { store_.set(key, v); }
    void write(const std::string& key, const char* v) const { store_.set(key, std::string(v)); }
    void writeData(const std::string& key, const std::string& bytes) const {
        store_.setData(key, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    void remove(const std::string& key) const { store_.remove(key); }

private:
    UserDefaults& store_;
};

}  // namespace derodedo
