/*
 * Builds the form for the network tools and keeps it in step with a PingPageState, which holds the
 * choices, the busy flags and the output. Control runs in a circle: a widget's signal calls a
 * setter or starts an operation on the state, the state emits changed(), and redraw() copies the
 * state back into the widgets. The circle ends there because the choice widgets are connected
 * through signals that fire on user action, not on changes made by code. Operations run as
 * detached coroutines, and their output lines arrive through the same changed() signal.
 */
#include "ui/debug/ping_page.h"

#include "core/async/detached.h"
#include "core/eventlog/event_log.h"
#include "core/nettools/network_platform.h"
#include "ui/debug/ping_page_state.h"
#include "ui/widgets/outlined_field.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int Gap = 16;

// The three buttons share the accent colour with white text.
// The keyboard focus turns the border white; unfocused it is there but clear, so the size stays.
const QString ButtonStyle = QStringLiteral(
    "QPushButton { background: #7A86F6; color: white; border: 2px solid transparent; border-radius: 20px;"
    " padding: 8px 22px;"
    " min-height: 20px; }"
    "QPushButton:focus { border-color: white; }"
    "QPushButton:hover { background: #6A76EA; }"
    "QPushButton:pressed { background: #5A66DA; }"
    "QPushButton:disabled { background: #B8B8C2; color: #F0F0F0; }");

OutlinedField *labelled(const QString &label, QWidget *input, QWidget *parent) {
    auto *field = new OutlinedField(QString(), input, parent);
    field->setLabel(label);
    return field;
}
} // namespace

// The order matters: buildForm() reads the lists from m_state, so the state is created in the
// initialiser list, and redraw() and restyle() use widgets that buildForm() creates. The state is
// a child of the page and is deleted with it.
PingPage::PingPage(QWidget *parent)
    : QWidget(parent), m_state(new PingPageState(EventLog::instance(), NetworkPlatform::current(), this)) {
    setObjectName(QStringLiteral("pingToolPage"));
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("pingToolScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(buildForm());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    connect(m_state, &PingPageState::changed, this, &PingPage::redraw);
    redraw();
    restyle();
}

// restyle() alters the palettes of the two lists, not the page's own, so it does not trigger this
// handler again.
void PingPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange)
        restyle();
    QWidget::changeEvent(event);
}

void PingPage::restyle() {
    // The lists sit flat in their outlined boxes, on the boxes' ground like the text entries.
    for (QComboBox *choice : {m_poolAddress, m_port}) {
        QPalette flat = choice->palette();
        flat.setColor(QPalette::Button, palette().color(QPalette::Base));
        choice->setPalette(flat);
    }
}

QWidget *PingPage::buildForm() {
    auto *form = new QWidget;
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(Gap, Gap, Gap, Gap);
    column->setSpacing(Gap);

    m_poolAddress = new QComboBox;
    m_poolAddress->setObjectName(QStringLiteral("poolAddress"));
    m_poolAddress->setFrame(false);
    m_poolAddress->addItems(m_state->poolAddresses());
    // activated comes from a user's choice and not from setCurrentIndex(), so redraw() can set the
    // row without calling the setter again. The index is used directly on the state's list, so the
    // items must stay in the order of that list.
    connect(m_poolAddress, &QComboBox::activated, this,
            [this](int index) { m_state->setSelectedPoolAddress(m_state->poolAddresses().at(index)); });
    column->addWidget(labelled(QStringLiteral("Pool Address"), m_poolAddress, form));

    m_port = new QComboBox;
    m_port->setObjectName(QStringLiteral("port"));
    m_port->setFrame(false);
    for (const int port : m_state->ports())
        m_port->addItem(QString::number(port));
    // As with the addresses, the row number is the position in the state's port list.
    connect(m_port, &QComboBox::activated, this,
            [this](int index) { m_state->setSelectedPort(m_state->ports().at(index)); });
    column->addWidget(labelled(QStringLiteral("Port"), m_port, form));

    m_customPoolAddress = new QLineEdit;
    m_customPoolAddress->setObjectName(QStringLiteral("customPoolAddress"));
    m_customPoolAddress->setFrame(false);
    // Sent on every edit, so the state has the current text when a ping starts. redraw() never
    // writes to this field or to the custom port, which leaves the cursor alone while typing. A
    // non-empty text here takes precedence over the chosen pool address.
    connect(m_customPoolAddress, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_state->setCustomPoolAddress(text); });
    column->addWidget(labelled(QStringLiteral("Custom Pool Address"), m_customPoolAddress, form));

    m_customPort = new QLineEdit;
    m_customPort->setObjectName(QStringLiteral("customPort"));
    m_customPort->setFrame(false);
    // A hint for on-screen keyboards only: what is typed is checked when the ping starts.
    m_customPort->setInputMethodHints(Qt::ImhDigitsOnly);
    connect(m_customPort, &QLineEdit::textChanged, this, [this](const QString &text) { m_state->setCustomPort(text); });
    column->addWidget(labelled(QStringLiteral("Custom Port"), m_customPort, form));

    column->addWidget(buildPingTypeChoice());
    column->addWidget(buildButtons());

    auto *output = new QWidget(form);
    output->setObjectName(QStringLiteral("pingOutput"));
    // The results get a layout of their own because showOutput() empties it completely; anything
    // else placed in it would be deleted too.
    m_outputColumn = new QVBoxLayout(output);
    m_outputColumn->setContentsMargins(0, 0, 0, 0);
    m_outputColumn->setSpacing(8);
    column->addWidget(output);
    // Takes up spare height so that the form stays at the top of a tall page.
    column->addStretch(1);
    return form;
}

QWidget *PingPage::buildPingTypeChoice() {
    auto *choice = new QWidget;
    auto *row = new QHBoxLayout(choice);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(24);
    m_stratum = new QRadioButton(PingPageState::Stratum, choice);
    m_stratum->setObjectName(QStringLiteral("pingTypeStratum"));
    m_nslookup = new QRadioButton(PingPageState::Nslookup, choice);
    m_nslookup->setObjectName(QStringLiteral("pingTypeNslookup"));
    // The group is exclusive by default, so checking one button unchecks the other.
    auto *group = new QButtonGroup(choice);
    for (QRadioButton *button : {m_stratum, m_nslookup}) {
        group->addButton(button);
        row->addWidget(button);
        // The label doubles as the value: its text goes to setPingType() and is later compared
        // with the same constants. Changing a label alone would break that comparison. clicked,
        // unlike toggled, is not emitted by the setChecked() calls in redraw().
        connect(button, &QRadioButton::clicked, this, [this, button] { m_state->setPingType(button->text()); });
    }
    row->addStretch(1);
    return choice;
}

QWidget *PingPage::buildButtons() {
    auto *buttons = new QWidget;
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    m_mainButton = buildButton(QStringLiteral("pingButton"));
    connect(m_mainButton, &QPushButton::clicked, this, &PingPage::onMainButtonClicked);
    m_flushButton = buildButton(QStringLiteral("flushDnsButton"));
    connect(m_flushButton, &QPushButton::clicked, this, [this] {
        // flushDns() raises the busy flag before it returns its task, so a second click finds the
        // flag set. The flags are separate for pinging, flushing and the IP configuration, so a
        // flush can start while a ping is running.
        if (!m_state->isFlushing())
            startDetached(m_state->flushDns());
    });
    m_ipConfigButton = buildButton(QStringLiteral("ipConfigButton"));
    connect(m_ipConfigButton, &QPushButton::clicked, this, [this] {
        if (!m_state->isRunningIpconfig())
            startDetached(m_state->runIpconfig());
    });
    // Evenly spaced: equal room before, between and after the three.
    row->addStretch(1);
    for (QPushButton *button : {m_mainButton, m_flushButton, m_ipConfigButton}) {
        row->addWidget(button);
        row->addStretch(1);
    }
    return buttons;
}

QPushButton *PingPage::buildButton(const QString &objectName) {
    auto *button = new QPushButton;
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(ButtonStyle);
    return button;
}

// Both ping types share one busy flag, so a look-up blocks a stratum ping and the other way round.
// A type other than Stratum leads to the look-up.
void PingPage::onMainButtonClicked() {
    if (m_state->isPinging())
        return;
    if (m_state->pingType() == PingPageState::Stratum)
        startDetached(m_state->pingStratumAddress());
    else
        startDetached(m_state->nslookupDomainAddress());
}

// Runs on every change of the state, including each new output line, so it must stay cheap and
// must not start anything. A selected value that is not in its list gives index -1, which leaves
// the list without a selection.
void PingPage::redraw() {
    m_poolAddress->setCurrentIndex(int(m_state->poolAddresses().indexOf(m_state->selectedPoolAddress())));
    m_port->setCurrentIndex(int(m_state->ports().indexOf(m_state->selectedPort())));
    // An exclusive group ignores unchecking its checked button. On a switch to the look-up, the
    // first call therefore does nothing and the second one moves the mark.
    m_stratum->setChecked(m_state->pingType() == PingPageState::Stratum);
    m_nslookup->setChecked(m_state->pingType() == PingPageState::Nslookup);

    m_mainButton->setText(m_state->isPinging() ? QStringLiteral("Pinging...")
                                               : QStringLiteral("Ping %1 Address").arg(m_state->pingType()));
    m_mainButton->setEnabled(!m_state->isPinging());
    m_flushButton->setText(m_state->isFlushing() ? QStringLiteral("Flushing...") : QStringLiteral("Flush DNS"));
    m_flushButton->setEnabled(!m_state->isFlushing());
    m_ipConfigButton->setText(m_state->isRunningIpconfig() ? QStringLiteral("Running...")
                                                           : QStringLiteral("IP Config"));
    m_ipConfigButton->setEnabled(!m_state->isRunningIpconfig());
    showOutput();
}

void PingPage::showOutput() {
    const QStringList &output = m_state->output();
    // Most changes do not concern the output; returning here keeps the labels and any text the
    // user has selected in them.
    if (output == m_shownOutput)
        return;
    // Lines are only ever appended, or all removed when an operation starts.
    const bool appended = output.size() > m_shownOutput.size() && output.mid(0, m_shownOutput.size()) == m_shownOutput;
    // With lines a, b shown and a, b, c in the state, the old lines are a prefix, so the loop
    // below starts at index 2 and adds one label. If the output was cleared or differs, all labels
    // go and the loop starts at 0.
    if (!appended) {
        // takeAt() hands over the layout item but leaves its widget alive, so both are deleted
        // here. It returns null once the layout is empty, which ends the loop.
        while (QLayoutItem *item = m_outputColumn->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        m_shownOutput.clear();
    }
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (qsizetype i = m_shownOutput.size(); i < output.size(); ++i) {
        auto *entry = new QLabel(output.at(i));
        entry->setObjectName(QStringLiteral("output%1").arg(i));
        // Replies come from other machines; as plain text, any markup in them is shown literally
        // instead of being rendered.
        entry->setTextFormat(Qt::PlainText);
        entry->setWordWrap(true);
        entry->setTextInteractionFlags(Qt::TextSelectableByMouse);
        entry->setFont(fixed);
        // Replies and command output are English machine text: read from the left in every layout.
        entry->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignTop);
        m_outputColumn->addWidget(entry);
    }
    // This copy is what the next call compares with, so it has to match the labels in the layout.
    m_shownOutput = output;
}
