#pragma once
// What stays on this computer and what may leave it: the two legal
// documents, the acceptance on record, and the application's local stores
// with what they hold. The Settings window places it.
//
// The stores are measured on the pool each time the pane comes on screen (a
// large application folder froze the window when walked on the main
// thread); the rows show when the walk returns, and a walk that returns
// after the pane has gone is dropped.

#include "app/state/LegalDocs.h"
#include "ui/kit/Reveal.h"

#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

class PrivacyPane final : public QWidget {
    Q_OBJECT
public:
    explicit PrivacyPane(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~PrivacyPane() override;

    // The stores as last measured (empty until the first walk returns).
    const std::vector<LegalDocs::LocalStore>& stores() const { return stores_; }
    // "3 files · 2 kB", or "nothing yet".
    static QString sizeText(const LegalDocs::LocalStore& store);

    QLabel* acceptanceLabel() const { return acceptance_; }
    QPushButton* termsButton() const { return terms_; }
    QPushButton* privacyButton() const { return privacy_; }
    // The row of store `i`, its size text and its "Show" button (null when
    // there is nothing to show).
    QWidget* storeRow(int i) const;
    QLabel* sizeLabel(int i) const;
    QPushButton* showButton(int i) const;

    // Where "Show" goes (the desktop's file manager unless replaced).
    void setRevealRoutes(RevealRoutes routes) { routes_ = std::move(routes); }

Q_SIGNALS:
    void storesMeasured();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshAcceptance();
    void measure();
    void showStores(std::vector<LegalDocs::LocalStore> stores);
    QWidget* makeRow(const LegalDocs::LocalStore& store);

    std::shared_ptr<AppState> state_;
    RevealRoutes routes_;
    std::vector<LegalDocs::LocalStore> stores_;
    std::vector<QWidget*> rows_;
    // Set false when the pane goes; a walk still running then drops its result.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    int walk_ = 0;
    QLabel* acceptance_ = nullptr;
    QPushButton* terms_ = nullptr;
    QPushButton* privacy_ = nullptr;
    QVBoxLayout* storesColumn_ = nullptr;
};

}  // namespace derodedo::ui
