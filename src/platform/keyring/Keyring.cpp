#include "platform/keyring/Keyring.h"

#include <cstdlib>
#include <mutex>

#if DERODEDO_HAVE_LIBSECRET
#include <gio/gio.h>
#include <libsecret/secret.h>
#endif

namespace derodedo {
namespace {

class NoKeyring final : public SecretStore {
public:
    bool available() override { return false; }
    std::optional<std::string> read(const std::string&) override { return std::nullopt; }
    bool write(const std::string&, const std::string&) override { return false; }
};

#if DERODEDO_HAVE_LIBSECRET

constexpr const char* kServiceName = "org.freedesktop.secrets";
// A bus that does not answer within this is treated as no keyring.
constexpr int kBusTimeoutMs = 1500;

// Lookup and store must share this schema: items are matched by its name and the "key" attribute,
// so changing either would leave saved secrets unfound.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.derodedo.Derodedo.Setting",
        SECRET_SCHEMA_NONE,
        {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Asks the session bus whether a secret service is there or can be started,
// without starting it and without autolaunching a bus.
bool serviceOnBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // The address comes from the environment alone; unset or empty counts as no bus.
    if (!address || !*address) return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        if (error) g_error_free(error);
        return false;
    }
    // Gives a reply the caller must unref, or nullptr when the call failed or timed out.
    auto ask = [&](const char* method, GVariant* args) -> GVariant* {
        GError* err = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", method, args, nullptr,
                                                      G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, &err);
        if (err) g_error_free(err);
        return reply;
    };
    bool found = false;
    if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", kServiceName))) {
        // GVariant writes a gboolean, which is an int, so a C++ bool cannot receive it directly.
        gboolean has = FALSE;
        g_variant_get(owned, "(b)", &has);
        found = has;
        g_variant_unref(owned);
    }
    // A service that is not running still counts if the bus could activate it.
    if (!found) {
        if (GVariant* names = ask("ListActivatableNames", nullptr)) {
            GVariantIter* iter = nullptr;
            g_variant_get(names, "(as)", &iter);
            // "&s" borrows each string from the reply, so names must outlive the loop and name is
            // not freed.
            const gchar* name = nullptr;
            while (!found && g_variant_iter_next(iter, "&s", &name)) found = g_strcmp0(name, kServiceName) == 0;
            g_variant_iter_free(iter);
            g_variant_unref(names);
        }
    }
    g_object_unref(bus);
    return found;
}

class LibsecretKeyring final : public SecretStore {
public:
    bool available() override {
        // Concurrent first callers wait for one probe; a service that appears later goes unnoticed
        // by this object.
        std::call_once(asked_, [this] { answers_ = serviceOnBus(); });
        return answers_;
    }
    std::optional<std::string> read(const std::string& key) override {
        if (!available()) return std::nullopt;
        GError* error = nullptr;
        gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
        if (error) {
            g_error_free(error);
            return std::nullopt;
        }
        // Null without an error means nothing is stored under the key.
        if (!value) return std::nullopt;
        std::string out(value);
        secret_password_free(value);
        return out;
    }
    bool write(const std::string& key, const std::string& value) override {
        if (!available()) return false;
        GError* error = nullptr;
        std::string label = "Derodedo: " + key;
        // Storing under an existing key replaces its value; the label is only for display.
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                 nullptr, &error, "key", key.c_str(), nullptr);
        if (error) {
            g_error_free(error);
            return false;
        }
        return ok;
    }

private:
    std::once_flag asked_;
    bool answers_ = false;
};

#endif

}  // namespace

std::shared_ptr<SecretStore> systemKeyring() {
#if DERODEDO_HAVE_LIBSECRET
    // One instance per process, so the bus is probed at most once through it.
    static auto shared = std::make_shared<LibsecretKeyring>();
#else
    static auto shared = std::make_shared<NoKeyring>();
#endif
    return shared;
}

std::shared_ptr<SecretStore> noKeyring() { return std::make_shared<NoKeyring>(); }

}  // namespace derodedo
