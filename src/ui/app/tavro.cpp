#include "ui/app/tavro.h"

#include "core/async/detached.h"
#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/history/update_history.h"
#include "ui/app/application_objects.h"
#include "ui/app/close_guard.h"
#include "ui/app/cross_fade.h"
#include "ui/app/localizations.h"
#include "ui/app/main_window.h"
#include "ui/app/navigation_observer.h"
#include "ui/app/navigator.h"
#include "ui/app/tavro_state.h"
#include "ui/app/theme.h"
#include "ui/app/update_notifications.h"
#include "ui/debug/debug_view.h"
#include "ui/debug/ping_page.h"
#include "ui/history/history_view.h"
#include "ui/miner/miner_korvel_os_view.h"
#include "ui/settings/settings_view.h"
#include "ui/widgets/icons.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

Tavro::Tavro(QObject *parent) : QObject(parent), m_state(new TavroState(EventLog::instance(), this)) {
    Theme::apply(false);
    m_window = std::make_unique<MainWindow>(*m_state,
                                            [this](int index, QWidget *parent) { return createPage(index, parent); });
    m_window->setWindowIcon(QIcon(Icons::logo(64)));
    m_window->resize(1200, 760);
    m_navigator = new Navigator(m_window.get());
    new NavigationObserver(*m_navigator, m_state->logger(), this);
    // Created after the window's own children, so it goes last when the window is torn down and no
    // page outlives what it uses.
    m_objects = new ApplicationObjects(m_window.get());
    // Every update of the run is recorded, whichever page started it. The history is made first so
    // that it outlives the manager whose attempts it records.
    auto &history = m_objects->get<UpdateHistory>();
    auto &operations = FleetOperations::of(m_objects->get<MinerManager>());
    operations.useProcessLock();
    connect(&operations, &FleetOperations::attemptEnded, &history, &UpdateHistory::submit);
    connect(&operations, &FleetOperations::scanSeen, &history, &UpdateHistory::submitScan);
    connect(&history, &UpdateHistory::scanRecorded, &operations, &FleetOperations::noteInventoryChanges);
    connect(&operations, &FleetOperations::forgetRequested, &history, &UpdateHistory::submitForget);
    connect(&operations, &FleetOperations::labelsRequested, &history, &UpdateHistory::submitLabels);
    // The labels for the fleet screen's search, read again on the history's thread whenever the
    // inventory changed: a file that tavro-cli holds never stalls the window.
    connect(&history, &UpdateHistory::labelsRead, &operations, &FleetOperations::noteLabels);
    connect(&history, &UpdateHistory::scanRecorded, &history, &UpdateHistory::submitLabelsRead);
    connect(&history, &UpdateHistory::inventoryChanged, &history, &UpdateHistory::submitLabelsRead);
    history.submitLabelsRead();
    // Rollouts are kept in the history as they run; one that a process left unfinished is offered on
    // the fleet screen once a scan has found its miners.
    operations.keepRolloutsIn(&history);
    connect(&operations, &FleetOperations::scanSeen, this,
            [history = QPointer<UpdateHistory>(&history), operations = QPointer<FleetOperations>(&operations)] {
                startDetached(noteRollouts(history, operations));
            });
    m_state->setNavigator(m_navigator);
    m_state->setUpdateCheck([state = QPointer<TavroState>(m_state)](bool showNoUpdateNotification) {
        return UpdateNotifications::checkForUpdates(state, showNoUpdateNotification);
    });
    applyLanguage(m_state->shownLanguage());
    connect(m_state, &TavroState::changed, this, &Tavro::redraw);
    // The window asks before a close would cut the fleet's update or end a waiting rollout.
    new CloseGuard(*m_window, operations, history, this);
}

Tavro::~Tavro() {
    if (m_qtTranslator)
        QCoreApplication::removeTranslator(m_qtTranslator.get());
}

void Tavro::start() {
    m_state->initialise();
    m_window->redraw();
    m_window->show();
    m_navigator->pushPage(MainRoute);
}

QCoro::Task<> Tavro::noteRollouts(QPointer<UpdateHistory> history, QPointer<FleetOperations> operations) {
    std::vector<RolloutRecord> rollouts;
    try {
        rollouts = co_await history->fetchRollouts();
    } catch (const Failure &) {
        // The history page says what is wrong with the file.
        co_return;
    }
    if (operations)
        operations->noteRollouts(rollouts);
}

QWidget *Tavro::createPage(int index, QWidget *parent) {
    switch (index) {
    case 1:
        return new SettingsView(parent);
    case 2:
        return new PingPage(parent);
    case 3:
        return new DebugView(parent);
    case TavroState::HistoryPage:
        return new HistoryView(parent);
    default:
        return new MinerKorvelOSView(m_objects->get<MinerManager>(), parent);
    }
}

void Tavro::redraw() {
    if (m_state->isDarkMode() != m_shownDark) {
        m_shownDark = m_state->isDarkMode();
        const bool dark = m_shownDark;
        CrossFade::run(
            m_window.get(), [dark] { Theme::apply(dark); }, std::chrono::milliseconds(ThemeFadeMs));
    }
    applyLanguage(m_state->shownLanguage());
    m_window->redraw();
}

void Tavro::applyLanguage(const QString &languageCode) {
    if (languageCode == m_shownLanguage)
        return;
    m_shownLanguage = languageCode;
    const QLocale locale(languageCode);
    if (m_qtTranslator)
        QCoreApplication::removeTranslator(m_qtTranslator.get());
    m_qtTranslator = std::make_unique<QTranslator>();
    if (m_qtTranslator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(m_qtTranslator.get());
    QGuiApplication::setLayoutDirection(locale.textDirection());
    m_window->setLocale(locale);
}
