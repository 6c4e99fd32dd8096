/*
 * Drives the real settings page in a visible window and compares what the user sees with what
 * reaches the preference store, the credential store and the event log. Each test prepares those
 * stores, builds a Host, waits until the page has loaded, edits fields by object name and presses
 * the save button. From there a press leads to error labels under the fields, to the question
 * about a large range, or to a write that ends in a saved or failed dialog. The three stores are
 * shared by the whole process, so init() resets them before each test, and the test that leaves
 * the settings file unwritable must stay last. Loading and saving finish later in the event loop,
 * so tests wait for them, and where nothing must happen they pause before looking.
 */
#include "core/eventlog/event_log.h"
#include "core/settings/preference_store.h"
#include "memory_credential_store.h"
#include "ui/app/navigator.h"
#include "ui/settings/settings_view.h"
#include "widget_test_main.h"

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {
// Both kind and text must match exactly. Counting, instead of looking for one, lets tests prove
// that a message was logged once or not at all.
int countRecords(EventRecord::Kind kind, const QString &message) {
    int count = 0;
    for (const EventRecord &record : EventLog::instance().records()) {
        if (record.kind == kind && record.message == message)
            ++count;
    }
    return count;
}

// A window like the main one around the page: English, with a navigator for the page's dialogs.
struct Host {
    // Declared first, as the navigator's initialiser takes its address. The window is also the
    // parent of the view, which therefore dies with it.
    QWidget window;
    Navigator *navigator = new Navigator(&window);
    // Becomes null when the view is deleted. Two tests delete it while the window lives on.
    QPointer<SettingsView> view;

    Host() {
        // Set before the view is built, so texts and number grouping such as 65,537 do not depend
        // on the machine's own language.
        window.setLocale(QLocale(QStringLiteral("en")));
        auto *layout = new QVBoxLayout(&window);
        view = new SettingsView(&window);
        layout->addWidget(view);
        window.resize(900, 800);
        // The window must be shown, since isVisible() is false for a child of a hidden window and
        // shownError() would then report no errors at all.
        window.show();
    }
    // Searches the whole window, not just the view, by type and object name. It returns null when
    // nothing matches, so callers can also ask for absence, at the price of a warning in the test
    // output.
    template <typename T = QLineEdit> T *find(const QString &name) const {
        T *widget = window.findChild<T *>(name);
        if (!widget)
            qWarning() << "no widget named" << name;
        return widget;
    }
    // The label is named after its field with "_error" added. A hidden label counts as no error,
    // whatever text it still holds.
    QString shownError(const QString &field) const {
        auto *label = find<QLabel>(field + QStringLiteral("_error"));
        return label->isVisible() ? label->text() : QString();
    }
    // A real click rather than a direct call, so that a disabled button swallows it. The double
    // press test depends on that.
    void save() const { QTest::mouseClick(find<QPushButton>(QStringLiteral("saveButton")), Qt::LeftButton); }
    // Looks through the dialogs the navigator holds and gives null if none has the name, which
    // lets tests wait for a dialog to come or go.
    QDialog *dialog(const QString &name) const {
        for (QDialog *dialog : navigator->dialogs()) {
            if (dialog->objectName() == name)
                return dialog;
        }
        return nullptr;
    }
};

// The text inputs that have an error label. The channel is missing because it is chosen with radio
// buttons.
const QStringList Fields{
    QStringLiteral("interval_first"), QStringLiteral("interval_last"),         QStringLiteral("scan_ranges"),
    QStringLiteral("password"),       QStringLiteral("self_refresh_interval"), QStringLiteral("max_parallel_updates"),
    QStringLiteral("rollout_canary"), QStringLiteral("rollout_halt_percent"),  QStringLiteral("rollout_health_wait")};
} // namespace

class TestSettingsView : public QObject {
    Q_OBJECT

    std::shared_ptr<MemoryCredentialStore> m_credentials;
    // The same process-wide store the page writes to, so a test sees a saved value without
    // reopening anything.
    QSettings &store() { return PreferenceStore::instance(); }

private slots:
    // Runs before each test and each data row. The fresh credential store brings write counts back
    // to zero and drops the failures or delays a previous test switched on. The test keeps its own
    // pointer to it, to steer and inspect it while the page uses it.
    void init() {
        store().clear();
        EventLog::instance().clear();
        m_credentials = std::make_shared<MemoryCredentialStore>();
        CredentialStore::setInstance(m_credentials);
    }

    void newInstallationShowsDefaults() {
        Host host;
        // Looked up before the event loop has run, while the page still shows its loading state.
        // The settings arrive later, hence the waiting check that follows.
        QVERIFY(host.find<QWidget>(QStringLiteral("settingsLoading")));
        QTRY_VERIFY(host.view->isLoaded());
        QCOMPARE(host.find(QStringLiteral("interval_first"))->text(), QStringLiteral("192.168.1.2"));
        QCOMPARE(host.find(QStringLiteral("interval_last"))->text(), QStringLiteral("192.168.1.254"));
        QCOMPARE(host.find(QStringLiteral("password"))->text(), QStringLiteral("pelko"));
        // The default password is filled in but shown as dots.
        QCOMPARE(host.find(QStringLiteral("password"))->echoMode(), QLineEdit::Password);
        QVERIFY(host.find<QRadioButton>(QStringLiteral("channel_latest"))->isChecked());
        QVERIFY(!host.find<QRadioButton>(QStringLiteral("channel_stable"))->isChecked());
        QCOMPARE(host.find<QRadioButton>(QStringLiteral("channel_latest"))->text(), QStringLiteral("Latest"));
        QCOMPARE(host.find<QRadioButton>(QStringLiteral("channel_stable"))->text(), QStringLiteral("Stable"));
        QCOMPARE(host.find(QStringLiteral("self_refresh_interval"))->text(), QStringLiteral("30"));
        QCOMPARE(host.find(QStringLiteral("max_parallel_updates"))->text(), QStringLiteral("2"));
        QCOMPARE(host.find(QStringLiteral("rollout_canary"))->text(), QStringLiteral("3"));
        QCOMPARE(host.find(QStringLiteral("rollout_halt_percent"))->text(), QStringLiteral("10"));
        QCOMPARE(host.find(QStringLiteral("rollout_health_wait"))->text(), QStringLiteral("300"));
        QCOMPARE(host.find<QLabel>(QStringLiteral("rollout_health_wait_label"))->text(),
                 QStringLiteral("Staged update: seconds for each wave's miners to come back ( 10 - 3600 )"));
        // Nothing has been saved yet, so there is no password that could fail to be read and no
        // notice about one.
        QVERIFY(!host.find<QLabel>(QStringLiteral("passwordUnreadableNotice")));
        QCOMPARE(host.find<QLabel>(QStringLiteral("interval_first_label"))->text(),
                 QStringLiteral("IP Range: First Address"));
        QCOMPARE(
            host.find<QLabel>(QStringLiteral("max_parallel_updates_label"))->text(),
            QStringLiteral("Maximum Parallel Updates ( keep low, avoid overloading upstream connection to miners )"));
        auto *save = host.find<QPushButton>(QStringLiteral("saveButton"));
        QCOMPARE(save->text(), QStringLiteral("Save Settings"));
        QVERIFY(save->isEnabled());
        // Defaults must not bring up messages: checking starts with the first press of the button.
        for (const QString &field : Fields)
            QCOMPARE(host.shownError(field), QString());
        QCOMPARE(countRecords(EventRecord::Kind::Information, QStringLiteral("Settings loaded.")), 1);
    }

    // The passwords after the default: added through a dialog whose value shows as dots, moved,
    // renamed and removed; each change is stored at once, and names reach the log, values never.
    void passwordListIsEditedOnThePage() {
        Host host;
        QTRY_VERIFY(host.view->isLoaded());
        auto *list = host.find<QListWidget>(QStringLiteral("passwordList"));
        // Reads the rows anew on each call, so a waiting comparison sees the list change.
        const auto names = [list]() {
            QStringList shown;
            for (int row = 0; row < list->count(); ++row)
                shown << list->item(row)->text();
            return shown;
        };
        const auto click = [&host](const QString &button) {
            QTest::mouseClick(host.find<QPushButton>(button), Qt::LeftButton);
        };
        // The add, rename and remove dialogs share one name for their confirm button, so the
        // button is searched inside the given dialog and not in the window.
        const auto confirm = [&host](const QString &dialogName) {
            QDialog *dialog = host.dialog(dialogName);
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("passwordDialogOk")), Qt::LeftButton);
        };
        // Opens the dialog, types both texts and confirms. It does not wait for the result,
        // because callers expect different ones: a new row, a refusal or a failed write.
        const auto add = [&](const QString &name, const QString &value) {
            click(QStringLiteral("passwordAdd"));
            QDialog *dialog = host.dialog(QStringLiteral("passwordAddDialog"));
            QVERIFY(dialog);
            auto *valueEditor = dialog->findChild<QLineEdit *>(QStringLiteral("passwordValueEditor"));
            QCOMPARE(valueEditor->echoMode(), QLineEdit::Password);
            QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("passwordNameEditor")), name);
            QTest::keyClicks(valueEditor, value);
            confirm(QStringLiteral("passwordAddDialog"));
        };
        // The default password is the first row from the start. It cannot be changed, renamed,
        // removed or moved here; its value has its own field on the page.
        QCOMPARE(names(), QStringList{"default"});
        for (const QString &button : {QStringLiteral("passwordChange"), QStringLiteral("passwordRename"),
                                      QStringLiteral("passwordRemove"), QStringLiteral("passwordUp")})
            QVERIFY2(!host.find<QPushButton>(button)->isEnabled(), qPrintable(button));

        // A taken name keeps the dialog open with the reason; nothing is stored.
        add(QStringLiteral("Default"), QStringLiteral("a-S3cret"));
        // The comparison ignores case: "Default" clashes with the existing "default", and the
        // message repeats the spelling that was typed.
        QDialog *refused = host.dialog(QStringLiteral("passwordAddDialog"));
        QVERIFY(refused && refused->isVisible());
        QCOMPARE(refused->findChild<QLabel *>(QStringLiteral("passwordNameEditor_error"))->text(),
                 QStringLiteral("A miner password named \"Default\" already exists."));
        // The refused dialog is closed and gone before the next add, which looks its dialog up by
        // the same name.
        refused->reject();
        QTRY_VERIFY(!host.dialog(QStringLiteral("passwordAddDialog")));
        // The refusal came before any secret was written.
        QCOMPARE(m_credentials->writeCount, 0);

        add(QStringLiteral("batch a"), QStringLiteral("a-S3cret"));
        QTRY_COMPARE(names(), (QStringList{"default", "batch a"}));
        add(QStringLiteral("batch b"), QStringLiteral("b-S3cret"));
        QTRY_COMPARE(names(), (QStringList{"default", "batch a", "batch b"}));
        // Added passwords get numbered keys starting at 2; the default one uses the plain
        // miner_password.
        QCOMPARE(m_credentials->secrets.value(QStringLiteral("miner_password_2")), QStringLiteral("a-S3cret"));
        QCOMPARE(m_credentials->secrets.value(QStringLiteral("miner_password_3")), QStringLiteral("b-S3cret"));
        // A new row becomes the selected one, so the move below acts on "batch b" without
        // selecting it first.
        QCOMPARE(list->currentItem()->text(), QStringLiteral("batch b"));

        click(QStringLiteral("passwordUp"));
        // Moving up swaps the last two rows at once, with no wait needed.
        QCOMPARE(names(), (QStringList{"default", "batch b", "batch a"}));
        // The row is now second. The default password keeps first place, so there is nowhere
        // further up to go.
        QVERIFY(!host.find<QPushButton>(QStringLiteral("passwordUp"))->isEnabled());

        click(QStringLiteral("passwordRename"));
        auto *renamed = host.dialog(QStringLiteral("passwordRenameDialog"))
                            ->findChild<QLineEdit *>(QStringLiteral("passwordNameEditor"));
        // The editor starts with the current name, which setText() then replaces as a whole.
        QCOMPARE(renamed->text(), QStringLiteral("batch b"));
        renamed->setText(QStringLiteral("second batch"));
        confirm(QStringLiteral("passwordRenameDialog"));
        QTRY_COMPARE(names(), (QStringList{"default", "second batch", "batch a"}));

        // Rows count from 0, so row 2 is "batch a", the third entry after the move.
        list->setCurrentRow(2);
        click(QStringLiteral("passwordRemove"));
        confirm(QStringLiteral("passwordRemoveDialog"));
        QTRY_COMPARE(names(), (QStringList{"default", "second batch"}));
        // The secret goes together with the row. It is key 2 that disappears although the row was
        // in third place: keys stay with their entry and are not renumbered by a move.
        QVERIFY(!m_credentials->secrets.contains(QStringLiteral("miner_password_2")));

        // A value the storage refuses is said, and the list stays as stored.
        m_credentials->failWrites = true;
        // The failure is reported after the dialog's own input was accepted, so a separate dialog
        // carries it. The list must not show a row whose secret was not stored.
        add(QStringLiteral("batch c"), QStringLiteral("c-S3cret"));
        QTRY_VERIFY(host.dialog(QStringLiteral("settingsSaveFailedDialog")));
        QCOMPARE(names(), (QStringList{"default", "second batch"}));

        // Collects messages of every kind, since a secret could leak through an error as easily as
        // through an information record.
        QStringList logged;
        for (const EventRecord &record : EventLog::instance().records())
            logged << record.message;
        for (const QString &message :
             {QStringLiteral("Miner password \"batch a\" added."),
              QStringLiteral("Miner password \"batch b\" moved to place 2."),
              QStringLiteral("Miner password \"batch b\" renamed to \"second batch\"."),
              QStringLiteral("Miner password \"batch a\" removed."),
              QStringLiteral("Failed to save settings: ") + MemoryCredentialStore::FailureText})
            QVERIFY2(logged.contains(message), qPrintable(message));
        // The values added above share one marker, so a single search finds any of them in the
        // log.
        for (const QString &message : logged)
            QVERIFY2(!message.contains(QStringLiteral("S3cret")), qPrintable(message));
        // Makes the loop below mean something: with an empty store it would pass without looking
        // at a single value.
        QVERIFY(!store().allKeys().isEmpty());
        for (const QString &key : store().allKeys())
            QVERIFY(!store().value(key).toString().contains(QStringLiteral("S3cret")));
    }

    // The messages are written out in full instead of using the validator's constants, so a change
    // of wording shows up here. The rows are a selection; the finer limits belong to the
    // validator's own tests.
    void invalidInputIsRefused_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("first address 300") << "interval_first"
                                           << "192.168.1.300"
                                           << "This field requires a valid IP.";
        QTest::newRow("last address host name") << "interval_last"
                                                << "miners"
                                                << "This field requires a valid IP.";
        QTest::newRow("last address empty") << "interval_last"
                                            << ""
                                            << "This field cannot be empty.";
        QTest::newRow("address leading zeros") << "interval_first"
                                               << "010.1.1.1"
                                               << "This field requires an IP without leading zeros.";
        // On a new installation the field holds the default password, so emptying it is an error.
        // After a failed read an empty field is accepted instead, as a later test shows.
        QTest::newRow("empty password") << "password"
                                        << ""
                                        << "This field cannot be empty.";
        QTest::newRow("blank password") << "password"
                                        << "   "
                                        << "This field cannot be empty.";
        QTest::newRow("refresh -1") << "self_refresh_interval"
                                    << "-1"
                                    << "Value must be greater than or equal to 0";
        QTest::newRow("refresh words") << "self_refresh_interval"
                                       << "often"
                                       << "Value must be numeric.";
        QTest::newRow("refresh fraction") << "self_refresh_interval"
                                          << "2.5"
                                          << "Value must be a whole number.";
        QTest::newRow("refresh exponent") << "self_refresh_interval"
                                          << "1e3"
                                          << "Value must be a whole number.";
        QTest::newRow("parallel 0") << "max_parallel_updates"
                                    << "0"
                                    << "Value must be greater than or equal to 1";
        QTest::newRow("parallel empty") << "max_parallel_updates"
                                        << ""
                                        << "Value must be numeric.";
        QTest::newRow("parallel NaN") << "max_parallel_updates"
                                      << "NaN"
                                      << "Value must be a whole number.";
        QTest::newRow("parallel Infinity") << "max_parallel_updates"
                                           << "Infinity"
                                           << "Value must be a whole number.";
        QTest::newRow("canary 0") << "rollout_canary"
                                  << "0"
                                  << "Value must be a number of miners (at least 1) or a percentage from 1% to 100%.";
        // 120% is above the largest share. The message gives both permitted forms, because the
        // field cannot tell which one was meant.
        QTest::newRow("canary above all") << "rollout_canary"
                                          << "120%"
                                          << "Value must be a number of miners (at least 1) or a percentage from 1% "
                                             "to 100%.";
        // A blank counts as empty here, so this is not the message about the canary's form.
        QTest::newRow("canary empty") << "rollout_canary"
                                      << " "
                                      << "This field cannot be empty.";
        QTest::newRow("halt above all") << "rollout_halt_percent"
                                        << "101"
                                        << "Value must be less than or equal to 100";
        QTest::newRow("halt negative") << "rollout_halt_percent"
                                       << "-1"
                                       << "Value must be greater than or equal to 0";
        QTest::newRow("wait 3 s") << "rollout_health_wait"
                                  << "3"
                                  << "Value must be greater than or equal to 10";
        QTest::newRow("wait beyond an hour") << "rollout_health_wait"
                                             << "3601"
                                             << "Value must be less than or equal to 3600";
        QTest::newRow("wait words") << "rollout_health_wait"
                                    << "long"
                                    << "Value must be numeric.";
    }
    // One bad field among defaults. The message must appear under that field alone, and nothing
    // may be written, logged as saved or opened as a dialog.
    void invalidInputIsRefused() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        Host host;
        QTRY_VERIFY(host.view->isLoaded());
        host.find(field)->setText(text);
        // Checked only on save, never while typing.
        QCOMPARE(host.shownError(field), QString());
        host.save();
        // Compared right after the click: checking happens within the press and needs no wait.
        QCOMPARE(host.shownError(field), message);
        for (const QString &other : Fields) {
            if (other != field)
                QCOMPARE(host.shownError(other), QString());
        }
        // The button is free again at once, since a refused form starts no save that would hold it
        // back.
        QVERIFY(host.find<QPushButton>(QStringLiteral("saveButton"))->isEnabled());
        // Gives a write that was started by mistake time to arrive, as its absence could not be
        // seen straight after the click.
        QTest::qWait(50);
        QCOMPARE(m_credentials->writeCount, 0);
        // The store was cleared before the test, so this also shows that loading does not write
        // the defaults into it.
        QVERIFY(store().allKeys().isEmpty());
        QVERIFY(host.navigator->dialogs().isEmpty());
        QCOMPARE(countRecords(EventRecord::Kind::Information, QStringLiteral("Settings saved.")), 0);
    }

    // Two fields fail at once, and then one is corrected. This separates what editing does to a
    // message from what the next press does.
    void messagesStayUntilTheNextPress() {
        Host host;
        QTRY_VERIFY(host.view->isLoaded());
        host.find(QStringLiteral("interval_first"))->setText(QStringLiteral("1.2.3"));
        host.find(QStringLiteral("max_parallel_updates"))->setText(QStringLiteral("0"));
        host.save();
        QCOMPARE(host.shownError(QStringLiteral("interval_first")), QStringLiteral("This field requires a valid IP."));
        QCOMPARE(host.shownError(QStringLiteral("max_parallel_updates")),
                 QStringLiteral("Value must be greater than or equal to 1"));
        host.find(QStringLiteral("interval_first"))->setText(QStringLiteral("10.0.0.1"));
        // The text is already correct, but the old message stays: editing does not clear it.
        QCOMPARE(host.shownError(QStringLiteral("interval_first")), QStringLiteral("This field requires a valid IP."));
        // The second press checks the whole form again. The corrected field loses its message, and
        // the other keeps its own because its text is still 0.
        host.save();
        QCOMPARE(host.shownError(QStringLiteral("interval_first")), QString());
        QCOMPARE(host.shownError(QStringLiteral("max_parallel_updates")),
                 QStringLiteral("Value must be greater than or equal to 1"));
    }

    // Changes nearly every input, then follows the values to the stores, through the dialog and
    // back into a new page.
    void successfulSave() {
        Host host;
        QTRY_VERIFY(host.view->isLoaded());
        host.find(QStringLiteral("interval_first"))->setText(QStringLiteral("10.0.0.1"));
        host.find(QStringLiteral("interval_last"))->setText(QStringLiteral("10.0.0.200"));
        host.find(QStringLiteral("password"))->setText(QStringLiteral("n3w pass"));
        QTest::mouseClick(host.find<QRadioButton>(QStringLiteral("channel_stable")), Qt::LeftButton);
        // The blanks are dropped on the way to the store, and 0 is the smallest value this field
        // takes.
        host.find(QStringLiteral("self_refresh_interval"))->setText(QStringLiteral(" 0 "));
        host.find(QStringLiteral("max_parallel_updates"))->setText(QStringLiteral("5"));
        // Typed with blanks around and inside, stored and shown again as "20%".
        host.find(QStringLiteral("rollout_canary"))->setText(QStringLiteral(" 20 % "));
        host.find(QStringLiteral("rollout_halt_percent"))->setText(QStringLiteral("0"));
        host.find(QStringLiteral("rollout_health_wait"))->setText(QStringLiteral("600"));
        host.save();

        // The dialog comes up once the writes have finished, so the stores can be read directly
        // afterwards.
        QTRY_VERIFY(host.dialog(QStringLiteral("settingsSavedDialog")));
        QCOMPARE(store().value(QStringLiteral("rollout_canary")).toString(), QStringLiteral("20%"));
        QCOMPARE(store().value(QStringLiteral("rollout_halt_percent")).toInt(), 0);
        QCOMPARE(store().value(QStringLiteral("rollout_health_wait")).toInt(), 600);
        // Store keys differ from form names for the two addresses: interval_first is stored as
        // scan_interval_first.
        QCOMPARE(store().value(QStringLiteral("scan_interval_first")).toString(), QStringLiteral("10.0.0.1"));
        QCOMPARE(store().value(QStringLiteral("scan_interval_last")).toString(), QStringLiteral("10.0.0.200"));
        // The password goes to the credential store. The preference store must not hold it, which
        // is checked a few lines further down.
        QCOMPARE(m_credentials->secrets.value(QStringLiteral("miner_password")), QStringLiteral("n3w pass"));
        QCOMPARE(store().value(QStringLiteral("software_channel")).toString(), QStringLiteral("stable"));
        QCOMPARE(store().value(QStringLiteral("self_refresh_interval")).toInt(), 0);
        QCOMPARE(store().value(QStringLiteral("max_parallel_updates")).toInt(), 5);
        QVERIFY(!store().contains(QStringLiteral("miner_password")));
        QCOMPARE(countRecords(EventRecord::Kind::Information, QStringLiteral("Settings saved.")), 1);
        QCOMPARE(countRecords(EventRecord::Kind::Error, QStringLiteral("Failed to save settings.")), 0);

        QDialog *dialog = host.dialog(QStringLiteral("settingsSavedDialog"));
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("noticeTitle"))->text(), QStringLiteral("Settings Saved"));
        auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("noticeButton"));
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        QVERIFY(ok->font().underline());
        // The page behind an open dialog is disabled as a whole; the button itself is ready again.
        QVERIFY(host.find<QPushButton>(QStringLiteral("saveButton"))
                    ->isEnabledTo(host.find<QWidget>(QStringLiteral("settingsView"))));
        QTest::mouseClick(ok, Qt::LeftButton);
        // The dialog leaves the navigator's list with the click, with no wait needed.
        QVERIFY(host.navigator->dialogs().isEmpty());

        // A new page starts from what was stored.
        delete host.view;
        // The first view is deleted beforehand because both would use the same object names, and a
        // search through the window could find the old fields.
        auto *again = new SettingsView(&host.window);
        host.window.layout()->addWidget(again);
        QTRY_VERIFY(again->isLoaded());
        QCOMPARE(host.find(QStringLiteral("interval_last"))->text(), QStringLiteral("10.0.0.200"));
        QCOMPARE(host.find(QStringLiteral("password"))->text(), QStringLiteral("n3w pass"));
        QVERIFY(host.find<QRadioButton>(QStringLiteral("channel_stable"))->isChecked());
        QCOMPARE(host.find(QStringLiteral("self_refresh_interval"))->text(), QStringLiteral("0"));
        QCOMPARE(host.find(QStringLiteral("rollout_canary"))->text(), QStringLiteral("20%"));
        QCOMPARE(host.find(QStringLiteral("rollout_health_wait"))->text(), QStringLiteral("600"));
    }

    // A saved password that the credential storage cannot give back: the page still opens, with
    // the password field empty and the reason on it. Every other setting is saved; the stored
    // password is replaced only by one the user typed.
    void anUnreadablePasswordStillOpensThePage_data() {
        // The two rows are the two choices the notice offers: leaving the field empty keeps the
        // stored password, typing replaces it.
        QTest::addColumn<QString>("typed");
        QTest::newRow("left empty") << "";
        QTest::newRow("typed again") << "n3w pass";
    }
    void anUnreadablePasswordStillOpensThePage() {
        QFETCH(QString, typed);
        // Put straight into the map, so the write count stays at 0 and later shows the page's own
        // writes alone.
        m_credentials->secrets.insert(QStringLiteral("miner_password"), QStringLiteral("stored"));
        m_credentials->failReads = true;
        // Marks a password as saved earlier. init() removes this mark, which is why a new
        // installation shows the default password instead of a notice.
        store().setValue(QStringLiteral("miner_password_saved"), true);
        Host host;
        QTRY_VERIFY(host.view->isLoaded());
        // The default password must not fill the gap: the next save would then overwrite the
        // stored one with it.
        QCOMPARE(host.find(QStringLiteral("password"))->text(), QString());
        QCOMPARE(host.find(QStringLiteral("password"))->echoMode(), QLineEdit::Password);
        auto *notice = host.find<QLabel>(QStringLiteral("passwordUnreadableNotice"));
        QVERIFY(notice);
        QVERIFY(notice->isVisible());
        QCOMPARE(notice->text(),
                 QStringLiteral("The saved miner password cannot be read: ") + MemoryCredentialStore::FailureText +
                     QStringLiteral(". Type it again to replace it, or leave the field empty to keep it; the other "
                                    "settings can be saved either way."));
        // The failed read is logged once as an error with its reason, and the page still counts as
        // loaded.
        QCOMPARE(countRecords(EventRecord::Kind::Error, QStringLiteral("The miner password cannot be read: ") +
                                                            MemoryCredentialStore::FailureText),
                 1);
        QCOMPARE(countRecords(EventRecord::Kind::Information, QStringLiteral("Settings loaded.")), 1);

        host.find(QStringLiteral("password"))->setText(typed);
        host.find(QStringLiteral("interval_first"))->setText(QStringLiteral("192.168.1.10"));
        host.find(QStringLiteral("rollout_health_wait"))->setText(QStringLiteral("120"));
        host.save();
        QTRY_VERIFY(host.dialog(QStringLiteral("settingsSavedDialog")));
        // An empty password field brings no message in this state. The form leaves the password
        // out of what is checked, as the validator's tests do with a missing text.
        QCOMPARE(host.shownError(QStringLiteral("password")), QString());
        QCOMPARE(store().value(QStringLiteral("scan_interval_first")).toString(), QStringLiteral("192.168.1.10"));
        QCOMPARE(store().value(QStringLiteral("rollout_health_wait")).toInt(), 120);
        // The empty row makes no write at all. Writing back an unchanged value is not possible, as
        // the page never got to read it.
        QCOMPARE(m_credentials->writeCount, typed.isEmpty() ? 0 : 1);
        // Read from the map itself, since reading through the store is still set to fail.
        QCOMPARE(m_credentials->secrets.value(QStringLiteral("miner_password")),
                 typed.isEmpty() ? QStringLiteral("stored") : typed);
        QCOMPARE(countRecords(EventRecord::Kind::Information, QStringLiteral("Settings saved.")), 1);
    }

    // The notice is in the page's language, Persian right to left.
    void theUnreadablePasswordNoticeIsTranslated_data() {
        // The column holds just the start of the sentence, up to where the reason is inserted. The
        // rest of the translation is not compared.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("start");
        QTest::newRow("ru") << "ru" << QString::fromUtf16(u"Сохранённый пароль майнеров не удаётся прочитать: ");
        QTest::newRow("fa") << "fa"
                            << QString::fromUtf16(
                                   u"رمز ذخیره‌شده ماینرها خوانده نمی‌شود: ");
        QTest::newRow("zh") << "zh" << QString::fromUtf16(u"无法读取已保存的矿机密码：");
        QTest::newRow("es") << "es" << QString::fromUtf16(u"No se puede leer la contraseña guardada de los mineros: ");
    }
    void theUnreadablePasswordNoticeIsTranslated() {
        QFETCH(QString, language);
        QFETCH(QString, start);
        // Failing reads and the saved mark are enough to bring up the notice. No secret has to
        // exist for this.
        m_credentials->failReads = true;
        store().setValue(QStringLiteral("miner_password_saved"), true);
        Host host;
        // Host starts in English. The language changes before the page has finished loading, and
        // the notice must come out in the new one.
        host.window.setLocale(QLocale(language));
        QTRY_VERIFY(host.view->isLoaded());
        auto *notice = host.find<QLabel>(QStringLiteral("passwordUnreadableNotice"));
        QVERIFY(notice);
        // The reason comes from the credential store and stands untranslated after the translated
        // start.
        QVERIFY2(notice->text().startsWith(start + MemoryCredentialStore::FailureText), qPrintable(notice->text()));
        // A second label shows that the page around the notice has changed its language too, as
        // the English text begins with "Staged".
        QVERIFY(
            !host.find<QLabel>(QStringLiteral("rollout_canary_label"))->text().startsWith(QStringLiteral("Staged")));
    }

    // The credential store refuses the password while the preference store still works. The
    // outcome is reported as a failure as a whole, but the other values are kept.
    void failedWriteIsShownAndNotReportedAsSaved() {
        m_credentials->failWrites = true;
        Host host;
        QTRY_VERIFY(host.view->isLoaded());
        host.find(QStringLiteral("max_parallel_updates"))->setText(QStringLiteral("3"));
        // The password field was not touched, yet the save tries to write it: on a new
        // installation the default shown in the field is stored as well.
        host.save();
        QTRY_VERIFY(host.dialog(QStringLiteral("settingsSaveFailedDialog")));
        const QString message = QStringLiteral("Failed to save settings: ") + MemoryCredentialStore::FailureText;
        QCOMPARE(host.dialog(QStringLiteral("settingsSaveFailedDialog"))
                     ->findChild<QLabel *>(QStringLiteral("noticeTitle"))
                     ->text(),
                 message);
        // One record whose text equals the dialog's title, so the log and the screen give the same
        // reason.
        QCOMPARE(countRecords(EventRecord::Kind::Error, message), 1);
        QCOMPARE(countRecords(EventRecord::Kind::Information, QStringLiteral("Settings saved.")), 0);
        // A partly successful save must not bring up the saved dialog beside the failed one.
        QVERIFY(!host.dialog(QStringLiteral("settingsSavedDialog")));
        QVERIFY(host.find<QPushButton>(QStringLiteral("saveButton"))
                    ->isEnabledTo(host.find<QWidget>(QStringLiteral("settingsView"))));
        // The other writes still went through.
        QCOMPARE(store().value(QStringLiteral("max_parallel_updates")).toInt(), 3);
    }

    void doublePressSavesOnce() {
        // Holds the first save open long enough for the second press to fall into it.
        m_credentials->writeDelay = 150ms;
        Host host;
        QTRY_VERIFY(host.view->isLoaded());
        auto *save = host.find<QPushButton>(QStringLiteral("saveButton"));
        host.save();
        // The saving state begins within the click itself, and the disabled button is what stops
        // the second press.
        QVERIFY(host.view->isSaving());
        QVERIFY(!save->isEnabled());
        host.save();
        QTRY_VERIFY(host.dialog(QStringLiteral("settingsSavedDialog")));
        // Twice the write delay, so a second save would have had time to finish and be counted
        // below.
        QTest::qWait(300);
        QCOMPARE(m_credentials->writeCount, 1);
        QCOMPARE(countRecords(EventRecord::Kind::Information, QStringLiteral("Settings saved.")), 1);
        QCOMPARE(host.navigator->dialogs().size(), 1);
        QVERIFY(save->isEnabledTo(host.find<QWidget>(QStringLiteral("settingsView"))));
    }

    // A channel that has no button, perhaps stored by other means, must survive a save made for
    // another setting.
    void unknownStoredChannelIsKept() {
        store().setValue(QStringLiteral("software_channel"), QStringLiteral("beta"));
        Host host;
        QTRY_VERIFY(host.view->isLoaded());
        // Neither button may be checked. Choosing one as a fallback would replace the stored
        // channel on the next save.
        QVERIFY(!host.find<QRadioButton>(QStringLiteral("channel_latest"))->isChecked());
        QVERIFY(!host.find<QRadioButton>(QStringLiteral("channel_stable"))->isChecked());
        host.save();
        QTRY_VERIFY(host.dialog(QStringLiteral("settingsSavedDialog")));
        QCOMPARE(store().value(QStringLiteral("software_channel")).toString(), QStringLiteral("beta"));
    }

    // Leaving the page does not cancel a save under way. The write has to finish without touching
    // the deleted view.
    void pageLeftDuringASave() {
        m_credentials->writeDelay = 100ms;
        Host host;
        QTRY_VERIFY(host.view->isLoaded());
        host.find(QStringLiteral("max_parallel_updates"))->setText(QStringLiteral("7"));
        host.save();
        delete host.view;
        // The log record is the sign to wait for, because with the page gone no dialog will
        // appear.
        QTRY_COMPARE(countRecords(EventRecord::Kind::Information, QStringLiteral("Settings saved.")), 1);
        QCOMPARE(store().value(QStringLiteral("max_parallel_updates")).toInt(), 7);
        QVERIFY(host.navigator->dialogs().isEmpty());
    }

    // A range of more than 65,536 addresses is saved only once the user confirms it; Cancel, Escape
    // or a click beside the dialog keep the stored values, and the page can save again.
    void aLargeRangeIsSavedOnlyWhenConfirmed_data() {
        // An answer is either the object name of a button in the dialog or one of the words
        // "escape" and "barrier", which the test handles apart.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("saved");
        QTest::newRow("save") << "largeRangeSaveButton" << true;
        QTest::newRow("cancel") << "largeRangeCancelButton" << false;
        QTest::newRow("escape") << "escape" << false;
        QTest::newRow("beside the dialog") << "barrier" << false;
    }
    void aLargeRangeIsSavedOnlyWhenConfirmed() {
        QFETCH(QString, answer);
        QFETCH(bool, saved);
        // Stored values that differ from what is typed later, so that a kept value and a written
        // one can be told apart.
        store().setValue(QStringLiteral("scan_interval_first"), QStringLiteral("10.0.0.1"));
        store().setValue(QStringLiteral("scan_interval_last"), QStringLiteral("10.0.0.254"));
        Host host;
        // Keyboard focus exists just in an active window. Without this wait, focusWidget() below
        // could be null.
        host.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host.window));
        QTRY_VERIFY(host.view->isLoaded());
        // Both ends count: from 0.0 to 255.255 in the low two groups there are 65,536 addresses,
        // and the last one typed adds one more, giving 65,537.
        host.find(QStringLiteral("interval_first"))->setText(QStringLiteral("10.0.0.0"));
        host.find(QStringLiteral("interval_last"))->setText(QStringLiteral("10.1.0.0"));
        // An unrelated change in the same form, to show that the question holds back the whole
        // save and not just the range.
        host.find(QStringLiteral("max_parallel_updates"))->setText(QStringLiteral("5"));
        host.save();
        // The question opens within the click, before any write begins.
        QDialog *dialog = host.dialog(QStringLiteral("largeRangeDialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("alertTitle"))->text(),
                 QStringLiteral("Scan 65,537 addresses?"));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("alertContent"))->text(),
                 QStringLiteral("The range from 10.0.0.0 to 10.1.0.0 holds more than 65,536 addresses. A scan of it "
                                "sends a request to each of them and takes a long time."));
        QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("largeRangeCancelButton"))->text(),
                 QStringLiteral("Cancel"));
        // The keyboard starts on the harmless answer.
        QCOMPARE(QApplication::focusWidget(),
                 dialog->findChild<QPushButton *>(QStringLiteral("largeRangeCancelButton")));
        // Nothing is written while the question is open, and the save button waits for the answer.
        QTest::qWait(50);
        QCOMPARE(store().value(QStringLiteral("scan_interval_first")).toString(), QStringLiteral("10.0.0.1"));
        QVERIFY(!host.find<QPushButton>(QStringLiteral("saveButton"))->isEnabled());

        // Escape goes to the focused button and has to close the dialog from there. The barrier is
        // clicked near its corner, at (5, 5), where the dialog does not cover it.
        if (answer == QLatin1String("escape"))
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else if (answer == QLatin1String("barrier"))
            QTest::mouseClick(host.find<QWidget>(QStringLiteral("modalBarrier")), Qt::LeftButton, {}, QPoint(5, 5));
        else
            QTest::mouseClick(dialog->findChild<QPushButton *>(answer), Qt::LeftButton);
        QTRY_VERIFY(!host.dialog(QStringLiteral("largeRangeDialog")));
        if (saved) {
            // Confirming continues the save that was interrupted, with the values as they were
            // typed. No second press is needed.
            QTRY_VERIFY(host.dialog(QStringLiteral("settingsSavedDialog")));
            QCOMPARE(store().value(QStringLiteral("scan_interval_first")).toString(), QStringLiteral("10.0.0.0"));
            QCOMPARE(store().value(QStringLiteral("scan_interval_last")).toString(), QStringLiteral("10.1.0.0"));
            QCOMPARE(store().value(QStringLiteral("max_parallel_updates")).toInt(), 5);
        } else {
            // Leaves time for a write that should not happen. Then the old range, the absent
            // parallel limit and the untouched credentials show that nothing went through.
            QTest::qWait(50);
            QCOMPARE(store().value(QStringLiteral("scan_interval_first")).toString(), QStringLiteral("10.0.0.1"));
            QCOMPARE(store().value(QStringLiteral("scan_interval_last")).toString(), QStringLiteral("10.0.0.254"));
            QVERIFY(!store().contains(QStringLiteral("max_parallel_updates")));
            QCOMPARE(m_credentials->writeCount, 0);
            QVERIFY(host.navigator->dialogs().isEmpty());
            QCOMPARE(countRecords(EventRecord::Kind::Information, QStringLiteral("Settings saved.")), 0);
        }
        // Holds for all four answers: whether saved or cancelled, the page is ready for another
        // press.
        QVERIFY(host.find<QPushButton>(QStringLiteral("saveButton"))
                    ->isEnabledTo(host.find<QWidget>(QStringLiteral("settingsView"))));
    }

    // More ranges beside the first: the total counts overlaps once, bad entries are named under the
    // field, and the large-range question is about the total.
    void severalRangesOnThePage() {
        // The last group runs from 1 to 254, so the single stored range holds 254 addresses.
        store().setValue(QStringLiteral("scan_interval_first"), QStringLiteral("10.0.0.1"));
        store().setValue(QStringLiteral("scan_interval_last"), QStringLiteral("10.0.0.254"));
        Host host;
        QTRY_VERIFY(host.view->isLoaded());
        auto *more = host.find(QStringLiteral("scan_ranges"));
        auto *total = host.find<QLabel>(QStringLiteral("scanRangesTotal"));
        QCOMPARE(more->text(), QString());
        QCOMPARE(total->text(), QStringLiteral("Addresses to scan: 254"));
        // The total follows the text without a save. The /24 block counts for 254 addresses and
        // not 256, so it adds nothing to the first range, and the single address makes 255.
        more->setText(QStringLiteral("10.0.0.0/24, 10.0.1.7"));
        QCOMPARE(total->text(), QStringLiteral("Addresses to scan: 255"));

        more->setText(QStringLiteral("10.0.1.7, 10.0.1.300, 10.0.2.0/40"));
        host.save();
        // Just the bad entries are named, each on its own line and in the order typed. The valid
        // one before them is left out.
        QCOMPARE(host.shownError(QStringLiteral("scan_ranges")),
                 QStringLiteral("not an IPv4 address, range or CIDR block: \"10.0.1.300\"\n"
                                "a CIDR prefix length is 0 to 32: \"10.0.2.0/40\""));
        // One bad entry refuses the field as a whole, so the valid address is not stored alone.
        QVERIFY(!store().contains(QStringLiteral("scan_ranges")));

        // Two ranges of 40,000 addresses each: neither alone is large, together they are.
        host.find(QStringLiteral("interval_first"))->setText(QStringLiteral("10.1.0.0"));
        host.find(QStringLiteral("interval_last"))->setText(QStringLiteral("10.1.156.63"));
        more->setText(QStringLiteral("10.2.0.0-10.2.156.63, 10.1.0.0/24"));
        // Twice 40,000. The /24 block lies inside the first range and adds nothing, as an address
        // covered twice is counted once.
        QCOMPARE(total->text(), QStringLiteral("Addresses to scan: 80,000"));
        host.save();
        QDialog *dialog = host.dialog(QStringLiteral("largeRangeDialog"));
        QVERIFY(dialog);
        // The question gives the total over all ranges, so splitting a large range into smaller
        // ones does not avoid it.
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("alertTitle"))->text(),
                 QStringLiteral("Scan 80,000 addresses?"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("largeRangeSaveButton")), Qt::LeftButton);
        QTRY_VERIFY(host.dialog(QStringLiteral("settingsSavedDialog")));
        // Stored as the text the user typed, including the overlapping block. Ranges are not
        // merged or reordered.
        QCOMPARE(store().value(QStringLiteral("scan_ranges")).toString(),
                 QStringLiteral("10.2.0.0-10.2.156.63, 10.1.0.0/24"));
        QCOMPARE(store().value(QStringLiteral("scan_interval_first")).toString(), QStringLiteral("10.1.0.0"));
    }

    // A single range saves as before: no key of more ranges appears.
    void aSingleRangeStoresWhatItAlwaysDid() {
        Host host;
        QTRY_VERIFY(host.view->isLoaded());
        host.save();
        QTRY_VERIFY(host.dialog(QStringLiteral("settingsSavedDialog")));
        // The key must be absent, not present with an empty value, when the field is left blank.
        QVERIFY(!store().contains(QStringLiteral("scan_ranges")));
        QCOMPARE(store().value(QStringLiteral("scan_interval_first")).toString(), QStringLiteral("192.168.1.2"));
    }

    // 65,536 addresses, a /16, is an ordinary range.
    void aRangeOfSixtyFiveThousandFiveHundredThirtySixIsNotAsked() {
        Host host;
        QTRY_VERIFY(host.view->isLoaded());
        // From 0.0 to 255.255 in the low two groups is 256 x 256 = 65,536 addresses, the largest
        // count that saves without a question.
        host.find(QStringLiteral("interval_first"))->setText(QStringLiteral("10.0.0.0"));
        host.find(QStringLiteral("interval_last"))->setText(QStringLiteral("10.0.255.255"));
        host.save();
        // No wait is needed before this check, since the question would open within the click. The
        // saved dialog then shows that the save went straight on.
        QVERIFY(!host.dialog(QStringLiteral("largeRangeDialog")));
        QTRY_VERIFY(host.dialog(QStringLiteral("settingsSavedDialog")));
        QCOMPARE(store().value(QStringLiteral("scan_interval_last")).toString(), QStringLiteral("10.0.255.255"));
    }

    // Runs last: the store is left unwritable.
    void refusedWriteIsShownAndNotReportedAsSaved() {
        Host host;
        QTRY_VERIFY(host.view->isLoaded());
        // Writes out pending changes first, so that a later flush does not bring the file back
        // after it is removed.
        store().sync();
        const QString file = store().fileName();
        QFile::remove(file);
        // A directory now stands where the settings file belongs, so the store cannot write it.
        // This is what the tests after this one would inherit.
        QVERIFY(QDir().mkpath(file));
        host.save();
        QTRY_VERIFY(host.dialog(QStringLiteral("settingsSaveFailedDialog")));
        // This failure is logged without a reason, unlike a refused credential, where the
        // storage's own text follows a colon.
        QCOMPARE(countRecords(EventRecord::Kind::Error, QStringLiteral("Failed to save settings.")), 1);
        QCOMPARE(countRecords(EventRecord::Kind::Information, QStringLiteral("Settings saved.")), 0);
    }
};

// Uses a different main macro from the validator's tests, because these need an application that
// can show widgets. The generated .moc follows for the Q_OBJECT class above.
TAVRO_TEST_MAIN(TestSettingsView)
#include "test_settings_view.moc"
