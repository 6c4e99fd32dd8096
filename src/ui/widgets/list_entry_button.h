#pragma once

#include <QAbstractButton>

// One line of a menu or a choice list: an optional icon at the leading edge, then the text. Space or
// Enter chooses it when it has the keyboard focus, which a ring shows.
class ListEntryButton final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ListEntryButton)

public:
    explicit ListEntryButton(const QString &iconName = {}, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_iconName;
    bool m_hovered = false;
};
