#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class ApplicationObjects;
class FleetOperations;
class MainWindow;
class Navigator;
class QTranslator;
class QWidget;
class TavroState;
class UpdateHistory;

// The root of the user interface: the application-wide state, the objects every page shares, and
// the main window, which it redraws whenever the state changes.
class Tavro final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Tavro)

public:
    static constexpr int ThemeFadeMs = 200;
    static inline const QString MainRoute = QStringLiteral("/");

    explicit Tavro(QObject *parent = nullptr);
    ~Tavro() override;

    // Starts the state and shows the main window.
    void start();

    TavroState &state() const { return *m_state; }
    MainWindow &mainWindow() const { return *m_window; }
    Navigator &navigator() const { return *m_navigator; }
    ApplicationObjects &objects() const { return *m_objects; }

private:
    // The kept rollouts, read off the window's thread, for the fleet screen.
    static QCoro::Task<> noteRollouts(QPointer<UpdateHistory> history, QPointer<FleetOperations> operations);
    QWidget *createPage(int index, QWidget *parent);
    void redraw();
    void applyLanguage(const QString &languageCode);

    TavroState *m_state;
    std::unique_ptr<MainWindow> m_window;
    Navigator *m_navigator;
    ApplicationObjects *m_objects;
    std::unique_ptr<QTranslator> m_qtTranslator;
    bool m_shownDark = false;
    QString m_shownLanguage;
};
