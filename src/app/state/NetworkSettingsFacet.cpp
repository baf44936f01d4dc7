#include "app/state/AppState.h"

#include "models/ModelStore.h"
#include "platform/keyring/Keyring.h"

namespace derodedo {

namespace {
constexpr const char* kPasswordKey = "modelUpdatePassword";
}

std::string NetworkSettingsFacet::readPassword(const Settings& s, SecretStore& keyring) {
    if (keyring.available())
        if (auto secret = keyring.read(kPasswordKey)) return *secret;
    // Without a keyring, or before the first write into it, the settings
    // file (mode 0600) holds it.
    return s.textOr(kPasswordKey, "");
}

std::string NetworkSettingsFacet::installedModelVersion() { return ModelStore::installedModelVersion(); }

NetworkSettingsFacet::NetworkSettingsFacet(ObservableObject& o, const Settings& s, std::shared_ptr<SecretStore> keyring)
    : modelUpdateToken(o, s.textOr("modelUpdateToken", modelUpdateTokenFallback)),
      modelUpdatePassword(o, readPassword(s, *keyring)),
      correctionUploadToken(o, s.textOr("correctionUploadToken", correctionUploadTokenFallback)),
      contributorContact(o, s.textOr("contributorContact", "")),
      // Off until the user turns it on: a report and its log tail leave
      // the computer only with the user's word.
      sendCrashReports(o, s.boolOr("sendCrashReports", false)),
      contributeTrainingData(o, s.boolOr("contributeTrainingData", false)),
      updatePhase(o),
      showUpdateSheet(o, false),
      uploadingCorrections(o, false),
      committingCorrections(o, false),
      keyring_(std::move(keyring)) {
    auto text = [this](Published<std::string>& field, const char* key) {
        field.didSet([this, &field, key](const std::string&) { prefs().write(key, field.get()); });
    };
    text(modelUpdateToken, "modelUpdateToken");
    text(correctionUploadToken, "correctionUploadToken");
    text(contributorContact, "contributorContact");
    modelUpdatePassword.didSet([this](const std::string&) { storePassword(); });
    sendCrashReports.didSet([this](const bool&) { prefs().write("sendCrashReports", sendCrashReports.get()); });
    contributeTrainingData.didSet(
        [this](const bool&) { prefs().write("contributeTrainingData", contributeTrainingData.get()); });
}

void NetworkSettingsFacet::storePassword() {
    const std::string& value = modelUpdatePassword.get();
    if (keyring_->available() && keyring_->write(kPasswordKey, value)) {
        // Once the keyring holds it, no copy stays in the settings file.
        if (prefs().store().has(kPasswordKey)) prefs().remove(kPasswordKey);
        return;
    }
    prefs().write(kPasswordKey, value);
}

std::string NetworkSettingsFacet::crashContactEmail() const { return prefs().textOr("crashContactEmail", ""); }

void NetworkSettingsFacet::setCrashContactEmail(const std::string& email) {
    prefs().write("crashContactEmail", email);
}

}  // namespace derodedo
