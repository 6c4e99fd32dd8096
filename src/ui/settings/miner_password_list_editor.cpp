/*
 * Lists the names of the stored miner passwords and lets the operator add, change, rename, remove
 * and reorder them. Each ask method opens a dialog whose OK button checks the input and hands a
 * Change to run(); apply() awaits it, then fills the list again from the settings and reports the
 * outcome. move() does its work directly, without a dialog or waiting. While a change is running,
 * m_busy keeps all the buttons disabled, so a second one cannot be started from them. The list
 * holds names only, and the settings remain the source of its order.
 */
#include "ui/settings/miner_password_list_editor.h"

#include "core/async/detached.h"
#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/settings/settings.h"
#include "core/settings/settings_writer.h"
#include "ui/app/localizations.h"
#include "ui/app/navigator.h"
#include "ui/app/screen_texts.h"
#include "ui/widgets/alert_dialog.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/outlined_field.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// A dialog of the list: a title, then fields, Cancel and OK (see addButtons).
AlertDialog *formDialog(const QString &objectName, const QString &title) {
    // Created without a parent; the callers pass it to Navigator::showDialog() once its fields and
    // buttons are in place.
    auto *dialog = new AlertDialog;
    dialog->setObjectName(objectName);
    dialog->setTitle(title);
    return dialog;
}

// Returns the editor rather than the field around it, since callers mostly need the text;
// fieldOf() finds the way back for error messages.
QLineEdit *addField(AlertDialog *dialog, const QString &objectName, const QString &label, bool hidden) {
    auto *editor = new QLineEdit;
    editor->setObjectName(objectName);
    editor->setFrame(false);
    if (hidden)
        editor->setEchoMode(QLineEdit::Password);
    auto *field = new OutlinedField(QString(), editor, dialog);
    field->setLabel(label);
    dialog->addContentWidget(field);
    return editor;
}

// Climbs the parents, so the editor need not be a direct child of the field. Callers use the
// result without a null check, so pass only editors that sit inside an OutlinedField.
OutlinedField *fieldOf(QLineEdit *editor) {
    for (QObject *parent = editor->parent(); parent; parent = parent->parent()) {
        if (auto *field = qobject_cast<OutlinedField *>(parent))
            return field;
    }
    return nullptr;
}

// OK runs `accept`, which shows the fields' messages and answers whether the dialog may close.
void addButtons(QWidget *owner, AlertDialog *dialog, const std::function<bool()> &accept) {
    QPushButton *cancel = dialog->addButton(QStringLiteral("passwordDialogCancel"));
    cancel->setText(Localizations::of(owner).cancel());
    QPushButton *ok = dialog->addButton(QStringLiteral("passwordDialogOk"));
    ok->setText(QStringLiteral("OK"));
    // Enter in a field presses OK.
    ok->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // accept is captured by copy, as the reference ends with this call while the button is clicked
    // later. A false answer leaves the dialog open with its messages.
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog, accept]() {
        if (accept())
            dialog->accept();
    });
}
} // namespace

// Fills the list but sets no texts: title and buttons stay blank until retranslate() has run.
MinerPasswordListEditor::MinerPasswordListEditor(std::shared_ptr<Settings> settings, QWidget *parent)
    : QWidget(parent), m_settings(std::move(settings)), m_title(new QLabel(this)), m_list(new QListWidget(this)) {
    setObjectName(QStringLiteral("passwordListEditor"));
    m_title->setObjectName(QStringLiteral("passwordListTitle"));
    m_title->setWordWrap(true);
    m_title->setBuddy(m_list);
    m_list->setObjectName(QStringLiteral("passwordList"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setMaximumHeight(140);
    auto *buttons = new QWidget(this);
    auto *flow = new FlowLayout(buttons, 8);
    m_add = addButton(QStringLiteral("passwordAdd"));
    m_change = addButton(QStringLiteral("passwordChange"));
    m_rename = addButton(QStringLiteral("passwordRename"));
    m_remove = addButton(QStringLiteral("passwordRemove"));
    m_up = addButton(QStringLiteral("passwordUp"));
    m_down = addButton(QStringLiteral("passwordDown"));
    for (QPushButton *button : {m_add, m_change, m_rename, m_remove, m_up, m_down}) {
        button->setParent(buttons);
        flow->addWidget(button);
    }
    connect(m_add, &QPushButton::clicked, this, &MinerPasswordListEditor::askAdd);
    connect(m_change, &QPushButton::clicked, this, &MinerPasswordListEditor::askChange);
    connect(m_rename, &QPushButton::clicked, this, &MinerPasswordListEditor::askRename);
    connect(m_remove, &QPushButton::clicked, this, &MinerPasswordListEditor::askRemove);
    connect(m_up, &QPushButton::clicked, this, [this]() { move(-1); });
    connect(m_down, &QPushButton::clicked, this, [this]() { move(1); });
    // Which buttons make sense depends on the row, so each move of the selection decides anew.
    connect(m_list, &QListWidget::currentRowChanged, this, &MinerPasswordListEditor::updateButtons);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_title);
    column->addWidget(m_list);
    column->addWidget(buttons);
    reload(QString());
}

QPushButton *MinerPasswordListEditor::addButton(const QString &objectName) {
    auto *button = new QPushButton(this);
    button->setObjectName(objectName);
    return button;
}

void MinerPasswordListEditor::retranslate() {
    const ScreenTexts texts = ScreenTexts::of(this);
    m_title->setText(texts.passwordList());
    m_list->setAccessibleName(texts.passwordList());
    m_add->setText(texts.passwordAdd());
    m_change->setText(texts.passwordChange());
    m_rename->setText(texts.passwordRename());
    m_remove->setText(texts.passwordRemove());
    m_up->setText(texts.passwordUp());
    m_down->setText(texts.passwordDown());
}

// Empty when no row is current.
QString MinerPasswordListEditor::selectedName() const {
    const QListWidgetItem *item = m_list->currentItem();
    return item ? item->text() : QString();
}

// Rebuilds the list from the settings and selects by name, because a row number may mean another
// entry after a change.
void MinerPasswordListEditor::reload(const QString &selectName) {
    m_list->clear();
    m_list->addItems(m_settings->minerPasswordNames());
    const QList<QListWidgetItem *> found = m_list->findItems(selectName, Qt::MatchExactly);
    // A name no longer there selects the first row. In an empty list nothing is selected and the
    // row stays -1.
    m_list->setCurrentRow(found.isEmpty() ? 0 : m_list->row(found.front()));
    // Also called by hand, since an unchanged row sends no signal although m_busy may have
    // changed.
    updateButtons();
}

void MinerPasswordListEditor::updateButtons() {
    // The default password is the page's password field: it keeps its name and first place.
    const int row = m_list->currentRow();
    // Leaves out both -1, no selection, and 0, the default. Nothing may move above row 1 either:
    // of 4 rows, row 1 can only go down, row 2 both ways and row 3 only up.
    const bool other = row > 0;
    m_add->setEnabled(!m_busy);
    m_change->setEnabled(!m_busy && other);
    m_rename->setEnabled(!m_busy && other);
    m_remove->setEnabled(!m_busy && other);
    m_up->setEnabled(!m_busy && row > 1);
    m_down->setEnabled(!m_busy && other && row + 1 < m_list->count());
}

// Must mark the editor busy before starting: the coroutine may finish before startDetached()
// returns, and setting the flag afterwards would leave the buttons disabled for good.
void MinerPasswordListEditor::run(Change change, const QString &selectName) {
    m_busy = true;
    updateButtons();
    startDetached(apply(this, m_settings, std::move(change), selectName));
}

// Takes everything by value, so it lives in the coroutine while the change is awaited: the
// settings stay alive, the captures of change stay valid, and the QPointer tells whether the
// editor still exists.
QCoro::Task<> MinerPasswordListEditor::apply(QPointer<MinerPasswordListEditor> self, std::shared_ptr<Settings> settings,
                                             Change change, QString selectName) {
    // Kept until after the try block, so that success and failure share the same tidying up.
    std::optional<QString> failure;
    try {
        co_await change(*settings);
    } catch (...) {
        // Logged before looking at self, so a failure is recorded even if the editor has gone.
        failure = SettingsWriter::FailedPrefix + errorText(std::current_exception());
        EventLog::instance().error(*failure);
    }
    // The settings page may have been closed during the wait; no member may be touched then.
    if (!self)
        co_return;
    // Cleared before reload(), whose updateButtons() would otherwise leave the buttons disabled.
    self->m_busy = false;
    // Needed after a failure too, to show what the settings really hold. A name that was not added
    // is not found, and the first row is selected.
    self->reload(selectName);
    self->m_list->setFocus();
    if (failure)
        emit self->failed(*failure);
    // Sent in both cases; after a failure it follows failed().
    emit self->changed();
}

void MinerPasswordListEditor::askAdd() {
    const ScreenTexts texts = ScreenTexts::of(this);
    AlertDialog *dialog = formDialog(QStringLiteral("passwordAddDialog"), texts.passwordAdd());
    QLineEdit *name = addField(dialog, QStringLiteral("passwordNameEditor"), texts.passwordName(), false);
    QLineEdit *value = addField(dialog, QStringLiteral("passwordValueEditor"), texts.passwordValue(), true);
    // The dialog's check holds its own share of the settings, so it does not depend on the editor
    // being alive.
    const std::shared_ptr<Settings> settings = m_settings;
    const QPointer<MinerPasswordListEditor> self(this);
    addButtons(this, dialog, [self, settings, name, value]() {
        // Both fields are checked before either is judged, so the operator sees both messages at
        // once.
        const auto nameProblem = settings->checkMinerPasswordName(name->text());
        const auto valueProblem = SettingsValidator::check(SettingsFields::Password, value->text());
        // No problem gives an empty text, which takes away a message from an earlier try.
        fieldOf(name)->setError(nameProblem.value_or(QString()));
        fieldOf(value)->setError(valueProblem.value_or(QString()));
        // Without the editor there is nobody to run the change, so the dialog stays open.
        if (nameProblem || valueProblem || !self)
            return false;
        // Trimmed before use, because reload() later looks for exactly this name to select the new
        // entry.
        const QString chosen = name->text().trimmed();
        // The value leaves the dialog's field for the credential storage and is not kept here.
        QString secret = value->text();
        value->clear();
        self->run([chosen, secret](Settings &target) { return target.addMinerPassword(chosen, secret); }, chosen);
        return true;
    });
    Navigator::of(this).showDialog(dialog);
    name->setFocus();
}

void MinerPasswordListEditor::askChange() {
    // Taken when the dialog opens and captured by OK, so the change goes to the entry named in the
    // dialog even if the selection moves meanwhile.
    const QString current = selectedName();
    const ScreenTexts texts = ScreenTexts::of(this);
    AlertDialog *dialog = formDialog(QStringLiteral("passwordChangeDialog"), texts.passwordChange());
    dialog->setContent(current);
    QLineEdit *value = addField(dialog, QStringLiteral("passwordValueEditor"), texts.passwordValue(), true);
    const QPointer<MinerPasswordListEditor> self(this);
    addButtons(this, dialog, [self, current, value]() {
        const auto problem = SettingsValidator::check(SettingsFields::Password, value->text());
        fieldOf(value)->setError(problem.value_or(QString()));
        if (problem || !self)
            return false;
        QString secret = value->text();
        // Cleared only after the copy is made, and before the change starts.
        value->clear();
        self->run([current, secret](Settings &target) { return target.changeMinerPassword(current, secret); }, current);
        return true;
    });
    Navigator::of(this).showDialog(dialog);
    value->setFocus();
}

void MinerPasswordListEditor::askRename() {
    const QString current = selectedName();
    const ScreenTexts texts = ScreenTexts::of(this);
    AlertDialog *dialog = formDialog(QStringLiteral("passwordRenameDialog"), texts.passwordRename());
    QLineEdit *name = addField(dialog, QStringLiteral("passwordNameEditor"), texts.passwordName(), false);
    name->setText(current);
    const std::shared_ptr<Settings> settings = m_settings;
    const QPointer<MinerPasswordListEditor> self(this);
    addButtons(this, dialog, [self, settings, current, name]() {
        // The present name goes along, unlike in askAdd(), so the check knows which entry is being
        // renamed.
        const auto problem = settings->checkMinerPasswordName(name->text(), current);
        fieldOf(name)->setError(problem.value_or(QString()));
        if (problem || !self)
            return false;
        const QString chosen = name->text().trimmed();
        // Selects by the new name, as the old one is no longer in the list after success.
        self->run([current, chosen](Settings &target) { return target.renameMinerPassword(current, chosen); }, chosen);
        return true;
    });
    Navigator::of(this).showDialog(dialog);
    name->setFocus();
    // The old name is selected as a whole, so typing replaces it.
    name->selectAll();
}

void MinerPasswordListEditor::askRemove() {
    const QString current = selectedName();
    const ScreenTexts texts = ScreenTexts::of(this);
    AlertDialog *dialog = formDialog(QStringLiteral("passwordRemoveDialog"), texts.passwordRemoveTitle(current));
    const QPointer<MinerPasswordListEditor> self(this);
    addButtons(this, dialog, [self, current]() {
        // There is no input to check, so the dialog closes in any case. No name is given to
        // select, which puts the selection on the first row.
        if (self)
            self->run([current](Settings &target) { return target.removeMinerPassword(current); }, QString());
        return true;
    });
    Navigator::of(this).showDialog(dialog);
    // The keyboard starts on Cancel, not on the answer that removes. The button is found by the
    // name addButtons() gives it, so the two must stay the same.
    dialog->findChild<QPushButton *>(QStringLiteral("passwordDialogCancel"))->setFocus();
}

// Moves the selected entry by offset, -1 for up and 1 for down. It completes within the call, so
// m_busy is not needed; updateButtons() keeps the ends of the list and the default from being
// moved.
void MinerPasswordListEditor::move(int offset) {
    const QString current = selectedName();
    try {
        m_settings->moveMinerPassword(current, offset);
    } catch (...) {
        const QString failure = SettingsWriter::FailedPrefix + errorText(std::current_exception());
        EventLog::instance().error(failure);
        emit failed(failure);
    }
    // Done after a failure as well, so the list shows the stored order, with the same entry
    // selected for the next press.
    reload(current);
    emit changed();
}
