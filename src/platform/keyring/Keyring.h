#pragma once
// Secrets the user types (a share password) kept out of the settings file
// when the desktop offers a keyring: the freedesktop secret service, through
// libsecret. Whether one answers is asked once, without starting anything:
// the session bus must already name a service that owns or can activate
// "org.freedesktop.secrets". Without one, callers keep the secret in their
// own 0600 file. Secrets never reach the debug log.

#include <memory>
#include <optional>
#include <string>

namespace derodedo {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Whether the store answers; false means callers use their own file.
    virtual bool available() = 0;
    // None when nothing is stored under the key or the store failed.
    virtual std::optional<std::string> read(const std::string& key) = 0;
    // False when the store refused or failed.
    virtual bool write(const std::string& key, const std::string& value) = 0;
};

// The desktop's keyring (shared by the process). When the build has no
// libsecret, or no secret service is on the session bus, it answers
// available() with false and stores nothing.
std::shared_ptr<SecretStore> systemKeyring();

// A keyring that never answers, for tests and tools.
std::shared_ptr<SecretStore> noKeyring();

}  // namespace derodedo
