/*
 * Drives the application's windows against a simulated update host and checks what an update check
 * leaves behind: records in the event log, the stored latest version and the open dialogs. A
 * typical test sets the host's answer, starts the root, waits until finishedChecks() sees the end
 * of the automatic check, and may then start another from the side menu. The answer must be set
 * before the check it is meant for, as the root asks at once. Event log, preferences and host are
 * shared by all tests, so init() resets them before each row.
 */
#include "core/async/uncaught_error_handler.h"
#include "core/eventlog/event_log.h"
#include "core/settings/preference_store.h"
#include "fake_commands.h"
#include "ui/app/main_window.h"
#include "ui/app/navigator.h"
#include "ui/app/side_menu.h"
#include "ui/app/tavro.h"
#include "ui/app/tavro_state.h"
#include "ui/app/update_notifications.h"
#include "update_host_simulator.h"
#include "widget_test_main.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>

#include <memory>

namespace {
// Has to match the version the application takes as its own, since the tests expect no update
// dialog for it. It changes together with the texts that name 0.0.24.
const QByteArray SameVersion = R"({"version":"0.0.24"})";
const QByteArray OlderVersion = R"({"version":"0.0.23"})";

QStringList messages(EventRecord::Kind kind) {
    QStringList found;
    for (const EventRecord &record : EventLog::instance().records()) {
        if (record.kind == kind)
            found << record.message;
    }
    return found;
}

// A check ends with its body record, its failure record, or the two in a row.
int finishedChecks() {
    int count = 0;
    bool afterBody = false;
    for (const EventRecord &record : EventLog::instance().records()) {
        const bool body = record.message.startsWith(QLatin1String("Response body: "));
        const bool failure = record.message.startsWith(QLatin1String("Error checking for updates: "));
        // A body followed directly by a failure is one check: the answer arrived but could not be
        // used. So body, failure gives 1, a failure alone gives 1, and body, body gives 2. A
        // record of another kind between body and failure would make them count as two.
        if (body || (failure && !afterBody))
            ++count;
        afterBody = body;
    }
    return count;
}

// Receives what the application hands to the browser.
class BrowserRecorder final : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // QDesktopServices calls this by its name, given as the text "open" in updateDialogButtons, so
    // it must stay a slot taking one QUrl. Renaming it would still compile.
    void open(const QUrl &url) { opened << url; }
};
} // namespace

class TestAppUpdateCheck : public QObject {
    Q_OBJECT

    UpdateHostSimulator m_host;
    // Made anew by each test that needs a window and destroyed in cleanup(). The helpers below
    // dereference it, so it must exist before they are called.
    std::unique_ptr<Tavro> m_root;

    // Starts the root, whose own check runs at once, and waits for that check to end.
    void startRoot() {
        m_root = std::make_unique<Tavro>();
        m_root->start();
        // The count is absolute and relies on the log cleared in init(). A check counts from its
        // body record on, so comparisons made right after this wait expect the failure or dialog
        // to follow that record without a further wait.
        QTRY_COMPARE(finishedChecks(), 1);
    }
    void checkManually() {
        // Taken before the clicks, as the check may already be under way when they return. After
        // startRoot() it is 1, so the wait is for 2.
        const int before = finishedChecks();
        QTest::mouseClick(find(QStringLiteral("menuButton")), Qt::LeftButton);
        QTest::mouseClick(find(QStringLiteral("sideMenuCheckForUpdates")), Qt::LeftButton);
        QTRY_COMPARE(finishedChecks(), before + 1);
    }
    // Searches the main window by object name, which does not depend on the language shown. When
    // nothing matches, the warning names the missing widget and the result is null.
    template <typename T = QAbstractButton> T *find(const QString &name) const {
        auto *widget = m_root->mainWindow().findChild<T *>(name);
        if (!widget)
            qWarning() << "no widget named" << name;
        return widget;
    }
    // Names come in the order the navigator keeps them, the oldest dialog first; a dialog opened
    // twice appears twice.
    QStringList openDialogs() const {
        QStringList names;
        for (const QDialog *dialog : m_root->navigator().dialogs())
            names << dialog->objectName();
        return names;
    }
    // The widget a click at the dialog's centre lands on belongs to the dialog.
    bool isOnTop(QDialog *dialog) const {
        // mapTo needs an ancestor as its target, so this works only while dialogs are child
        // widgets of the main window and not windows of their own.
        const QPoint centre = dialog->mapTo(&m_root->mainWindow(), dialog->rect().center());
        QWidget *hit = m_root->mainWindow().childAt(centre);
        // childAt returns the innermost widget, often a label or button inside the dialog, so
        // descendants count as well.
        return hit == dialog || dialog->isAncestorOf(hit);
    }

private slots:
    void initTestCase() {
        m_host.listen();
        // The address is read from the environment again after this point, not once per process:
        // noAnswer relies on changing it for a single start.
        qputenv("TAVRO_UPDATE_BASE_URL", m_host.baseUrl().toEncoded());
    }
    // Runs before every data row, not just every test. Without it a language, a delay or a 404 set
    // by one row would reach the next, and finishedChecks() would not start at 0. The default
    // answer is the silent one, so startRoot() leaves no dialog in the way of later clicks.
    void init() {
        PreferenceStore::instance().clear();
        EventLog::instance().clear();
        m_host.faults().clear();
        m_host.clearRequests();
        m_host.setVersionBody(SameVersion);
    }
    // Takes the window and its dialogs down before the next init() clears the shared log and
    // preferences.
    void cleanup() { m_root.reset(); }

    void answerAtStart_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("latestVersion");
        QTest::addColumn<QString>("content");
        QTest::newRow("same version: silent") << 200 << SameVersion << "0.0.24" << QString();
        QTest::newRow("older version") << 200 << OlderVersion << "0.0.23"
                                       << "New version 0.0.23 is now available. Click to download.";
        QTest::newRow("newer version") << 200 << QByteArray(R"({"version":"0.1.0","notes":"x"})") << "0.1.0"
                                       << "New version 0.1.0 is now available. Click to download.";
        // A plain comparison of the texts, no reading of versions.
        QTest::newRow("same number written otherwise") << 200 << QByteArray(R"({"version":"v0.0.24"})") << "v0.0.24"
                                                       << "New version v0.0.24 is now available. Click to download.";
        // Shown as the text it is, never as markup.
        QTest::newRow("markup") << 200 << QByteArray(R"({"version":"<b>9</b>"})") << "<b>9</b>"
                                << "New version <b>9</b> is now available. Click to download.";
        QTest::newRow("not found") << 404 << QByteArray("no such file") << QString() << QString();
        // This body would open a dialog with status 200, so the row shows that the status alone
        // stops it. An empty content column stands for no dialog.
        QTest::newRow("server error") << 500 << OlderVersion << QString() << QString();
    }
    void answerAtStart() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, latestVersion);
        QFETCH(QString, content);
        m_host.setVersionBody(body);
        if (status != 200)
            m_host.faults()[QStringLiteral("/updater/version.php")].status = status;
        startRoot();

        const QList<RecordedRequest> requests = m_host.requestsTo(QStringLiteral("/updater/version.php"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("GET"));
        QCOMPARE(requests.first().query, QByteArray());
        // The body is logged whatever the status, and a 404 or 500 adds no error record. The exact
        // list also shows that nothing else was logged as information.
        QCOMPARE(messages(EventRecord::Kind::Information),
                 (QStringList{QStringLiteral("Application started."),
                              QStringLiteral("Response code: ") + QString::number(status),
                              QStringLiteral("Response body: ") + QString::fromUtf8(body)}));
        QCOMPARE(messages(EventRecord::Kind::Error), QStringList());
        QCOMPARE(m_root->state().latestVersion(), latestVersion);
        // Covers two cases: the same version, which is stored but not announced at start, and an
        // error status, where nothing is stored.
        if (content.isEmpty()) {
            QCOMPARE(openDialogs(), QStringList());
            return;
        }
        QCOMPARE(openDialogs(), QStringList{QStringLiteral("updateDialog")});
        auto *dialog = m_root->navigator().dialogs().constFirst();
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("alertTitle"))->text(), QStringLiteral("Update Available"));
        auto *text = dialog->findChild<QLabel *>(QStringLiteral("alertContent"));
        QCOMPARE(text->text(), content);
        // With QLabel's default format the markup row would be shown as a bold 9 instead of the
        // characters that were sent.
        QCOMPARE(text->textFormat(), Qt::PlainText);
    }

    void manualCheck_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("dialog");
        // Here the same version does get an answer, unlike at start, because the user asked. The
        // 404 row carries this body too, so a check that ignored the status would show
        // noUpdateDialog.
        QTest::newRow("same version") << 200 << SameVersion << "noUpdateDialog";
        QTest::newRow("older version") << 200 << OlderVersion << "updateDialog";
        QTest::newRow("not found") << 404 << SameVersion << QString();
    }
    void manualCheck() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, dialog);
        startRoot();
        // Changed only after the start, which ran on the silent default from init(). The dialog
        // checked below can therefore only come from the manual check.
        m_host.setVersionBody(body);
        if (status != 200)
            m_host.faults()[QStringLiteral("/updater/version.php")].status = status;
        checkManually();

        QVERIFY(!m_root->mainWindow().sideMenu()->isOpen());
        // The first three records belong to the start: the start message, its response code and
        // its body.
        QCOMPARE(messages(EventRecord::Kind::Information).mid(3),
                 (QStringList{QStringLiteral("Checked For Update Manually"),
                              QStringLiteral("Response code: ") + QString::number(status),
                              QStringLiteral("Response body: ") + QString::fromUtf8(body)}));
        QCOMPARE(openDialogs(), dialog.isEmpty() ? QStringList() : QStringList{dialog});
        if (dialog != QLatin1String("noUpdateDialog"))
            return;
        auto *shown = m_root->navigator().dialogs().constFirst();
        QCOMPARE(shown->findChild<QLabel *>(QStringLiteral("alertTitle"))->text(),
                 QStringLiteral("No Update Available"));
        QCOMPARE(shown->findChild<QLabel *>(QStringLiteral("alertContent"))->text(),
                 QStringLiteral("You are already using the latest Version."));
        QTest::mouseClick(shown->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
        QCOMPARE(openDialogs(), QStringList());
    }

    void unreadableAnswer_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("dropMidBody");
        QTest::addColumn<QString>("failure");
        QTest::newRow("not JSON") << QByteArray("<html>maintenance</html>") << false << "FormatException: ";
        QTest::newRow("no version") << QByteArray(R"({"latest":"0.0.25"})") << false << "TypeError: ";
        QTest::newRow("version not a text") << QByteArray(R"({"version":25})") << false << "TypeError: ";
        QTest::newRow("not an object") << QByteArray(R"(["0.0.25"])") << false << "TypeError: ";
        // The text after the common prefix comes from the broken transfer and is left open: an
        // empty failure column makes the startsWith below check the prefix alone.
        QTest::newRow("body broken off") << QByteArray(R"({"version":"0.0.25","notes":"a long text"})") << true
                                         << QString();
    }
    void unreadableAnswer() {
        QFETCH(QByteArray, body);
        QFETCH(bool, dropMidBody);
        QFETCH(QString, failure);
        startRoot();
        // Stored by the check at start. No row's body contains 0.0.24, so finding it again at the
        // end shows that a failed check leaves the stored version alone.
        QCOMPARE(m_root->state().latestVersion(), QStringLiteral("0.0.24"));
        m_host.setVersionBody(body);
        m_host.faults()[QStringLiteral("/updater/version.php")].dropMidBody = dropMidBody;
        checkManually();

        const QStringList errors = messages(EventRecord::Kind::Error);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(QStringLiteral("Error checking for updates: ") + failure),
                 qPrintable(errors.first()));
        QCOMPARE(m_root->state().latestVersion(), QStringLiteral("0.0.24"));
        QCOMPARE(openDialogs(), QStringList());
    }

    void noAnswer() {
        QTcpServer closed;
        // Listening without a port number lets the system pick a free one. Once closed, that port
        // has no listener, so the connection is refused at once instead of running into a timeout.
        closed.listen(QHostAddress::LocalHost);
        const quint16 port = closed.serverPort();
        closed.close();
        qputenv("TAVRO_UPDATE_BASE_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(port));
        startRoot();
        // Put back before the first comparison, because a failing one leaves the function and the
        // later tests would then ask the closed port.
        qputenv("TAVRO_UPDATE_BASE_URL", m_host.baseUrl().toEncoded());

        QCOMPARE(messages(EventRecord::Kind::Error),
                 QStringList{QStringLiteral("Error checking for updates: Connection refused")});
        QCOMPARE(messages(EventRecord::Kind::Information), QStringList{QStringLiteral("Application started.")});
        QCOMPARE(m_root->state().latestVersion(), QString());
        QCOMPARE(openDialogs(), QStringList());
    }

    void dialogComesOverWhatIsOpen_data() {
        QTest::addColumn<bool>("withLanguageDialog");
        QTest::newRow("side menu") << false;
        QTest::newRow("side menu and language dialog") << true;
    }
    void dialogComesOverWhatIsOpen() {
        QFETCH(bool, withLanguageDialog);
        m_host.setVersionBody(OlderVersion);
        // The delay leaves time to open the menu and the language dialog before the answer
        // arrives. startRoot() cannot be used here, as it would wait for that answer; the count of
        // 0 below confirms that the clicks came first.
        m_host.faults()[QStringLiteral("/updater/version.php")].delayMs = 400;
        m_root = std::make_unique<Tavro>();
        m_root->start();
        QTest::mouseClick(find(QStringLiteral("menuButton")), Qt::LeftButton);
        if (withLanguageDialog)
            QTest::mouseClick(find(QStringLiteral("sideMenuChangeLanguage")), Qt::LeftButton);
        QCOMPARE(finishedChecks(), 0);

        QTRY_VERIFY(openDialogs().contains(QStringLiteral("updateDialog")));
        QStringList expected{QStringLiteral("updateDialog")};
        // The language dialog was opened first, so it stands before the update dialog, and
        // constLast() below is the one expected on top.
        if (withLanguageDialog)
            expected.prepend(QStringLiteral("languageDialog"));
        QCOMPARE(openDialogs(), expected);
        QDialog *dialog = m_root->navigator().dialogs().constLast();
        QVERIFY(isOnTop(dialog));
        QVERIFY(m_root->mainWindow().sideMenu()->isOpen());

        // Closing it leaves what was open before.
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
        expected.removeLast();
        QCOMPARE(openDialogs(), expected);
        QVERIFY(m_root->mainWindow().sideMenu()->isOpen());
    }

    void checksRunIndependently() {
        m_host.setVersionBody(OlderVersion);
        m_host.faults()[QStringLiteral("/updater/version.php")].delayMs = 300;
        m_root = std::make_unique<Tavro>();
        m_root->start();
        QTest::mouseClick(find(QStringLiteral("menuButton")), Qt::LeftButton);
        QTest::mouseClick(find(QStringLiteral("sideMenuCheckForUpdates")), Qt::LeftButton);
        // The manual check starts while the delayed one from the start is still waiting. Neither
        // replaces the other, and both open a dialog, so two of the same name are expected.
        QTRY_COMPARE(finishedChecks(), 2);
        QCOMPARE(openDialogs(), (QStringList{QStringLiteral("updateDialog"), QStringLiteral("updateDialog")}));
    }

    void updateDialogButtons() {
        m_host.setVersionBody(OlderVersion);
        startRoot();
        QDialog *dialog = m_root->navigator().dialogs().constFirst();
        auto *download = dialog->findChild<QPushButton *>(QStringLiteral("downloadButton"));
        auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"));
        QCOMPARE(download->text(), QStringLiteral("Download"));
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        // Positions are mapped to the dialog because the buttons may sit in nested containers. The
        // comparison is repeated until it holds, as the layout may settle only after events are
        // processed.
        QTRY_VERIFY(download->mapTo(dialog, QPoint()).x() < cancel->mapTo(dialog, QPoint()).x());

        // A click beside it closes it.
        auto *barrier = m_root->mainWindow().findChild<QWidget *>(QStringLiteral("modalBarrier"));
        // Near the barrier's corner, away from the dialog. The event goes straight to the barrier
        // widget.
        QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(openDialogs(), QStringList());

        // Download hands this build's package address to the browser and closes the dialog.
        BrowserRecorder browser;
        // From here on https addresses go to the recorder, so no real browser starts during the
        // test.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
        m_root->state().checkForUpdates(true);
        QTRY_COMPARE(openDialogs(), QStringList{QStringLiteral("updateDialog")});
        QTest::mouseClick(
            m_root->navigator().dialogs().constFirst()->findChild<QPushButton *>(QStringLiteral("downloadButton")),
            Qt::LeftButton);
        QCOMPARE(openDialogs(), QStringList());
        QTRY_COMPARE(browser.opened,
                     QList<QUrl>{QUrl(QStringLiteral("https://downloads.korvel.example/files/tavro_linux.zip"))});
        // The handler applies to the whole process, and downloadThatCannotOpen depends on https
        // having none.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(messages(EventRecord::Kind::Error), QStringList());
    }

    void downloadThatCannotOpen() {
        // No browser, no opener on PATH.
        FakeCommands noCommands;
        QStringList uncaught;
        // The failure to launch surfaces here and not in the event log, which stays free of
        // errors. The handler writes to a local list by reference, so the previous one must be
        // back before this function returns.
        const UncaughtErrorHandler::Handler previous =
            UncaughtErrorHandler::install([&uncaught](const QString &text) { uncaught << text; });
        m_host.setVersionBody(OlderVersion);
        startRoot();
        QTest::mouseClick(
            m_root->navigator().dialogs().constFirst()->findChild<QPushButton *>(QStringLiteral("downloadButton")),
            Qt::LeftButton);
        QTRY_COMPARE(uncaught, QStringList{QStringLiteral(
                                   "Could not launch https://downloads.korvel.example/files/tavro_linux.zip")});
        UncaughtErrorHandler::install(previous);
        QCOMPARE(openDialogs(), QStringList());
        QCOMPARE(messages(EventRecord::Kind::Error), QStringList());
    }

    void updateDialogInEveryLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("English") << "en"
                                 << "Update Available"
                                 << "New version 0.0.23 is now available. Click to download."
                                 << QStringList{QStringLiteral("Download"), QStringLiteral("Cancel")};
        QTest::newRow("Russian: no version") << "ru"
                                             << "Доступно обновление"
                                             << "Доступна новая версия, Нажмите, чтобы загрузить."
                                             << QStringList{QStringLiteral("Скачать"), QStringLiteral("Отмена")};
        QTest::newRow("Persian") << "fa"
                                 << "بروزرسانی در دسترس"
                                 << "نسخه جدید 0.0.23 در دسترس است. برای دانلود کلیک کنید."
                                 << QStringList{QStringLiteral("دانلود"), QStringLiteral("لغو")};
        QTest::newRow("Chinese") << "zh"
                                 << "有可用更新"
                                 << "新版本 0.0.23 现已可用。点击下载。"
                                 << QStringList{QStringLiteral("下载"), QStringLiteral("取消")};
        QTest::newRow("Spanish") << "es"
                                 << "Actualización disponible"
                                 << "Nueva versión 0.0.23 disponible. Haga clic para descargar."
                                 << QStringList{QStringLiteral("Descargar"), QStringLiteral("Cancelar")};
    }
    void updateDialogInEveryLanguage() {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, content);
        QFETCH(QStringList, buttons);
        startRoot();
        m_root->state().changeLanguage(language);
        // Set after the start and the change of language, so the single dialog comes from the
        // manual check and is built in the chosen language.
        m_host.setVersionBody(OlderVersion);
        checkManually();
        QDialog *dialog = m_root->navigator().dialogs().constFirst();
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("alertTitle"))->text(), title);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("alertContent"))->text(), content);
        QCOMPARE((QStringList{dialog->findChild<QPushButton *>(QStringLiteral("downloadButton"))->text(),
                              dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->text()}),
                 buttons);
        // The dialog is still open at this point; its labels are read again without a new check.
        m_root->state().changeLanguage(QStringLiteral("en"));
        // An open dialog follows a change of language.
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("alertTitle"))->text(), QStringLiteral("Update Available"));
    }

    void noPlaceForTheDialog() {
        // The version has to differ: the same one would be passed over silently, and the missing
        // navigator would never matter.
        m_host.setVersionBody(OlderVersion);
        TavroState state(EventLog::instance());
        // There is no root here, only a bare state. runTask would rethrow an exception that left
        // the task, so getting past this line shows that the check turned the failure into a log
        // record itself.
        runTask(UpdateNotifications::checkForUpdates(&state, false));
        QCOMPARE(
            messages(EventRecord::Kind::Error),
            QStringList{QStringLiteral("Error checking for updates: Exception: No navigator to show the dialog on")});
        // The version was stored before the dialog failed.
        QCOMPARE(state.latestVersion(), QStringLiteral("0.0.23"));
    }
};

// IsolatedUserDirs is set up before QApplication, so the PreferenceStore clearing in init() works
// on temporary directories and not on the user's own settings.
TAVRO_TEST_MAIN(TestAppUpdateCheck)
#include "test_app_update_check.moc"
