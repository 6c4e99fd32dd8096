#pragma once

#include <QIcon>
#include <QPushButton>
#include <QVariantAnimation>

// A push button whose icon turns into a spinning arc while its work runs; it is disabled meanwhile.
class BusyButton final : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BusyButton)

public:
    explicit BusyButton(QWidget *parent = nullptr);

    // The icon shown while the button is not busy, drawn in this colour.
    void setIconName(const QString &name, const QColor &colour);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

private:
    void showFrame();

    QString m_iconName;
    QColor m_colour;
    bool m_busy = false;
    QVariantAnimation m_rotation;
};
