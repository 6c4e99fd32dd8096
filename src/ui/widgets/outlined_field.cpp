/*
 * Builds a form field and recolours it as its state changes. The constructor lays out the widgets
 * and makes this object the event filter of the input and its descendants, so that focus changes
 * inside the input reach restyle(). setError() and palette changes lead there too. restyle() keeps
 * no flags: it reads the error label's text and the current focus afresh on each call.
 * alignToLayout() does the like for text alignment when the layout direction changes.
 */
#include "ui/widgets/outlined_field.h"

#include "ui/app/theme.h"
#include "ui/widgets/icons.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr int IconSize = 24;

// The rounded outline; its colour says whether the field has the focus or an error.
class OutlineBox final : public QWidget {
public:
    explicit OutlineBox(QWidget *parent) : QWidget(parent) {}

    QColor colour;
    qreal width = 1.0;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colour, width));
        painter.setBrush(palette().color(QPalette::Base));
        // The pen is centred on the path, so half of it falls outside. A width of 1.0 gives an
        // inset of 1.0 and a width of 2.0 gives 1.5, which keeps the stroke and its smoothed edge
        // inside the widget.
        const qreal inset = width / 2.0 + 0.5;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 8, 8);
    }
};
} // namespace

// The input must not be null and must already have its objectName: the names of the label and the
// error line are derived from it once, here.
OutlinedField::OutlinedField(const QString &iconName, QWidget *input, QWidget *parent)
    : QWidget(parent), m_iconName(iconName), m_box(new OutlineBox(this)), m_icon(new QLabel(this)),
      m_label(new QLabel(m_box)), m_error(new QLabel(this)), m_input(input) {
    m_icon->setFixedSize(IconSize, IconSize);
    m_icon->setVisible(!iconName.isEmpty());
    m_label->setWordWrap(true);
    m_label->setObjectName(input->objectName() + QStringLiteral("_label"));
    QFont small = m_label->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    m_label->setFont(small);

    auto *boxLayout = new QVBoxLayout(m_box);
    boxLayout->setContentsMargins(14, 8, 14, 8);
    boxLayout->setSpacing(2);
    boxLayout->addWidget(m_label);
    input->setParent(m_box);
    boxLayout->addWidget(input);

    m_error->setObjectName(input->objectName() + QStringLiteral("_error"));
    m_error->setWordWrap(true);
    m_error->hide();

    auto *fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(16);
    fieldRow->addWidget(m_icon, 0, Qt::AlignVCenter);
    fieldRow->addWidget(m_box, 1);
    // The message stands under the box, not under the icon.
    auto *errorRow = new QHBoxLayout;
    errorRow->setSpacing(0);
    // Lines the message up with the label inside the box: 24 + 16 + 14 = 54 with an icon, 14
    // without. The 16 must match the spacing of fieldRow and the 14 the side margin of boxLayout.
    errorRow->addSpacing((iconName.isEmpty() ? 0 : IconSize + 16) + 14);
    errorRow->addWidget(m_error, 1);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addLayout(fieldRow);
    column->addLayout(errorRow);

    input->installEventFilter(this);
    // Reaches only the descendants that exist now; a child added to the input later is not
    // watched.
    for (QWidget *child : input->findChildren<QWidget *>())
        child->installEventFilter(this);
    alignToLayout();
    // The box has no valid outline colour until this first call.
    restyle();
}

void OutlinedField::setLabel(const QString &label) {
    m_label->setText(label);
}

QString OutlinedField::label() const {
    return m_label->text();
}

// The text has to be set before restyle(), which takes a non-empty error label as the sign of
// failure.
void OutlinedField::setError(const QString &message) {
    m_error->setText(message);
    m_error->setVisible(!message.isEmpty());
    restyle();
}

QString OutlinedField::error() const {
    return m_error->text();
}

void OutlinedField::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange)
        restyle();
    else if (event->type() == QEvent::LayoutDirectionChange)
        alignToLayout();
    QWidget::changeEvent(event);
}

// Only observes: the event goes on to the input as usual.
bool OutlinedField::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
        restyle();
    return QWidget::eventFilter(watched, event);
}

// Qt mirrors a plain AlignRight in a right-to-left widget, which would put the text back at the
// left; AlignAbsolute prevents that.
void OutlinedField::alignToLayout() {
    // Qt aligns a text by its own direction: English messages and addresses would stand at the left
    // of a right-to-left form.
    const Qt::Alignment leading = isRightToLeft() ? Qt::AlignRight | Qt::AlignAbsolute : Qt::AlignLeft;
    m_label->setAlignment(leading | Qt::AlignVCenter);
    m_error->setAlignment(leading | Qt::AlignVCenter);
    // Inputs of other types keep their own alignment.
    if (auto *editor = qobject_cast<QLineEdit *>(m_input))
        editor->setAlignment(leading | Qt::AlignVCenter);
}

void OutlinedField::restyle() {
    const QPalette p = palette();
    // The second test covers a compound input, where an inner widget holds the focus.
    const bool focused = m_input->hasFocus() || m_input->isAncestorOf(QApplication::focusWidget());
    const bool failed = !m_error->text().isEmpty();
    const QColor error = Theme::errorColour(p);
    QColor outline = p.color(QPalette::Mid);
    QColor labelColour = p.color(QPalette::PlaceholderText);
    // An error outranks the focus in colour, while the width still shows the focus: a failed field
    // being edited has a 2.0 wide outline in the error colour.
    if (failed) {
        outline = error;
        labelColour = error;
    } else if (focused) {
        outline = p.color(QPalette::Highlight);
        labelColour = outline;
    }
    auto *box = static_cast<OutlineBox *>(m_box);
    box->colour = outline;
    box->width = focused ? 2.0 : 1.0;
    box->update();

    QPalette labelPalette = m_label->palette();
    labelPalette.setColor(QPalette::WindowText, labelColour);
    m_label->setPalette(labelPalette);
    QPalette errorPalette = m_error->palette();
    errorPalette.setColor(QPalette::WindowText, error);
    m_error->setPalette(errorPalette);
    if (!m_iconName.isEmpty())
        m_icon->setPixmap(Icons::pixmap(m_iconName, IconSize, failed ? error : p.color(QPalette::PlaceholderText),
                                        devicePixelRatioF()));
}
