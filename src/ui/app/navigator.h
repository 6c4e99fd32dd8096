#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QDialog;
class QWidget;

// The routes of one window: its page and the dialogs shown over it. Dialogs are drawn inside the
// host over a dimmed barrier; a click on the barrier closes the topmost one, and the keyboard stays
// in the topmost one while it is open. Every route change is told through the two signals.
class Navigator final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Navigator)

public:
    static inline const QString Push = QStringLiteral("push");
    static inline const QString Pop = QStringLiteral("pop");

    explicit Navigator(QWidget *host);

    // The navigator of the nearest ancestor that has one. Having none is a wiring fault and stops the
    // program.
    static Navigator &of(const QWidget *widget);
    // The navigator above the widget, or none (a page shown outside the main window).
    static Navigator *find(const QWidget *widget);

    QWidget *host() const { return m_host; }
    void pushPage(const QString &name);
    // Shows the dialog over everything in the host, named by its objectName, and deletes it once it
    // has closed.
    void showDialog(QDialog *dialog);
    QList<QDialog *> dialogs() const;

signals:
    void routePushed(const QString &name);
    void routePopped(const QString &name);

private:
    QWidget *m_host;
    QList<QPointer<QDialog>> m_dialogs;
};
