#pragma once
// The welcome pages: seven fixed pages that walk the whole flow (open,
// detect, correct, repair, export) and end with the offer to contribute.
// They stand in for the guided tour when the sample scan is missing. Each
// walk page pairs its text with an inert replica of the control it talks
// about; only the contribute checkbox on the last page is live. Skip Tour,
// Start Retouching and Escape all leave through the state's
// dismissWelcome().

#include "platform/Published.h"

#include <QDialog>

#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace derodedo {
class AppState;
}

namespace derodedo::onboarding {

class PageDots;

class WelcomeView final : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* flag = "showWelcome";
    static constexpr int pageCount = 7;
    static constexpr int sheetWidth = 560, sheetHeight = 500;

    explicit WelcomeView(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~WelcomeView() override;

    int page() const { return page_; }
    void setPage(int page);

    QPushButton* skipButton() const { return skip_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* primaryButton() const { return primary_; }
    QCheckBox* contributeBox() const { return contribute_; }
    const PageDots* dots() const { return dots_; }
    QWidget* pageWidget(int page) const;
    // The detail paragraphs of a walk page, in order (none on the intro).
    std::vector<QLabel*> detailLabels(int page) const;
    // The inert mock-ups on a page (its replica buttons and key caps).
    std::vector<QWidget*> replicas(int page) const;

    void reject() override;  // Escape: the same way out as Skip Tour

private:
    void leave();
    QWidget* intro();
    QWidget* walkPage(const char* title, const char* blurb, const char* detail, QWidget* replica);

    std::shared_ptr<AppState> state_;
    int page_ = 0;
    QStackedWidget* pages_ = nullptr;
    PageDots* dots_ = nullptr;
    QPushButton* skip_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* primary_ = nullptr;
    QCheckBox* contribute_ = nullptr;
    bool left_ = false;
    bool contributeValue_ = false;
    Subscription contributeWatch_;
};

// The row of page dots: the current page's in the accent, the others in the
// hairline colour; they take no clicks.
class PageDots final : public QWidget {
    Q_OBJECT
public:
    explicit PageDots(int count, QWidget* parent = nullptr);
    void setCurrent(int index);
    int current() const { return current_; }
    int count() const { return count_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int count_;
    int current_ = 0;
};

}  // namespace derodedo::onboarding
