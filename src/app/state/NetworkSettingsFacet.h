#pragma once
// The sources of model updates and correction uploads, the contribution and
// crash-report switches, and the flags of that work.

#include "app/state/Facet.h"
#include "app/state/StateTypes.h"
#include "platform/Tasks.h"

#include <memory>
#include <string>

namespace derodedo {

class SecretStore;
class Settings;

class NetworkSettingsFacet : public Facet<NetworkSettingsFacet> {
public:
    NetworkSettingsFacet(ObservableObject& o, const Settings& s, std::shared_ptr<SecretStore> keyring);

    static constexpr const char* modelUpdateTokenFallback = "MERIDOCK";
    static constexpr const char* correctionUploadTokenFallback = "lanterby";

    Published<std::string> modelUpdateToken;
    // Kept in the desktop keyring when one answers, else in the settings
    // file (mode 0600). Never logged.
    Published<std::string> modelUpdatePassword;
    Published<std::string> correctionUploadToken;
    Published<std::string> contributorContact;
    Published<bool> sendCrashReports;
    Published<bool> contributeTrainingData;

    // The installed downloaded model's version, or "bundled" when none is
    // installed; read from the models folder at every access.
    static std::string installedModelVersion();
    Published<UpdatePhase> updatePhase;
    Published<bool> showUpdateSheet;
    std::shared_ptr<ProgressDownloader> updateDownloader;
    TaskHandle updateTask;
    Published<bool> uploadingCorrections;
    bool correctionRetryScheduled = false;
    Published<bool> committingCorrections;
    bool pingAttemptedThisLaunch = false;
    bool pingInFlight = false;

    // Read from and written to the settings at every access.
    std::string crashContactEmail() const;
    void setCrashContactEmail(const std::string& email);

private:
    std::shared_ptr<SecretStore> keyring_;
    static std::string readPassword(const Settings& s, SecretStore& keyring);
    void storePassword();
};

}  // namespace derodedo
