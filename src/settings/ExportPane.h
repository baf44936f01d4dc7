#pragma once
// The export and save-back choices the Export dialog does not hold:
// Overwrite Mode, where the export panel opens, whether the rotation goes
// into exported pixels, the TIFF compression, whether Auto-Rotate is
// offered, how JPEG XL DNGs save back, and quitting after Save & Return.

#include "imaging/ExportChoices.h"
#include "platform/Published.h"
#include "settings/KeyWatch.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;

namespace derodedo {
class AppState;
class UserDefaults;
}  // namespace derodedo

namespace derodedo::settings {

class ExportPane final : public QWidget {
public:
    explicit ExportPane(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~ExportPane() override;

    void refresh();

    // The compression in force as this store sees it: a valid
    // DERODEDO_TIFF_COMPRESSION, else a valid stored choice, else following
    // the original.
    static TIFFCompression compressionInForce(const UserDefaults& store);

    QCheckBox* overwrite = nullptr;
    QCheckBox* sourceFolder = nullptr;
    QCheckBox* rotated = nullptr;
    QComboBox* tiff = nullptr;
    QCheckBox* autoRotate = nullptr;
    QComboBox* jxl = nullptr;
    QCheckBox* closeAfter = nullptr;

private:
    std::shared_ptr<AppState> s_;
    Subscription sub_;
    std::unique_ptr<KeyWatch> keys_;
};

}  // namespace derodedo::settings
