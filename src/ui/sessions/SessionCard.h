#pragma once
// One session of the browser: its thumbnail, its name, its image count and
// date, and, while the pointer is over it, a button that removes it.

#include "storage/SessionStore.h"

#include <QAbstractButton>
#include <QImage>

class QEnterEvent;

namespace derodedo::ui {

class SessionCard final : public QAbstractButton {
    Q_OBJECT
public:
    SessionCard(SessionStore::HistoryEntry entry, bool saved, QWidget* parent = nullptr);

    const SessionStore::HistoryEntry& entry() const { return entry_; }
    bool saved() const { return saved_; }
    // The card's session could not be opened: its detail line says so.
    void setMissing(bool missing);
    bool missing() const { return missing_; }
    bool hovering() const { return hovering_; }
    QAbstractButton* removeButton() const { return remove_; }

    // The texts the card shows.
    QString nameLine() const;
    QString detailLine() const;
    QString toolTipText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The narrowest card that shows the whole detail line (the name may be
    // cut in its middle, the count and date never).
    int fullDetailWidth() const;

    static constexpr int pictureHeight = 118;
    static constexpr int margin = 8;

Q_SIGNALS:
    void openRequested();
    void forgetRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setHovering(bool on);
    QRect pictureRect() const;

    SessionStore::HistoryEntry entry_;
    bool saved_ = false;
    bool missing_ = false;
    bool hovering_ = false;
    QImage thumb_;
    QAbstractButton* remove_ = nullptr;
};

}  // namespace derodedo::ui
