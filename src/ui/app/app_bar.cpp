/*
 * Builds and paints the window's top bar and passes its button presses on as signals. It changes
 * no theme itself: the owner reacts to the signal and calls setDarkMode. That call stores the one
 * piece of state, from which the theme button's icon, its label and the ground colour are derived.
 * Labels are also renewed when the locale changes.
 */
#include "ui/app/app_bar.h"

#include "ui/app/screen_texts.h"
#include "ui/app/theme.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int Height = 64;
constexpr int CornerRadius = 20;

IconButton *barButton(const QString &objectName, QWidget *parent) {
    auto *button = new IconButton(parent);
    button->setObjectName(objectName);
    button->setIconSize(QSize(26, 26));
    button->setFixedSize(48, 48);
    // White like the icons: the bar's ground is the accent colour or dark grey.
    button->setRingColour(Qt::white);
    button->setHighlightColour(Qt::white);
    return button;
}
} // namespace

AppBar::AppBar(QWidget *parent)
    : QWidget(parent), m_menuButton(barButton(QStringLiteral("menuButton"), this)), m_title(new QLabel(this)),
      m_themeButton(barButton(QStringLiteral("themeButton"), this)) {
    setObjectName(QStringLiteral("appBar"));
    setFixedHeight(Height);
    m_menuButton->setIcon(Icons::icon(QStringLiteral("menu"), Qt::white));
    m_title->setObjectName(QStringLiteral("appBarTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    QFont font = m_title->font();
    // Scaled from the inherited font, so the title follows the application's size: 10 points
    // become 14.5.
    font.setPointSizeF(font.pointSizeF() * 1.45);
    m_title->setFont(font);
    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::WindowText, Qt::white);
    m_title->setPalette(titlePalette);

    // Both buttons are the same width, so the title stays in the middle of the bar.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->addWidget(m_menuButton);
    // Only the title has a stretch factor, so it takes all the width the buttons leave.
    layout->addWidget(m_title, 1);
    layout->addWidget(m_themeButton);

    connect(m_menuButton, &IconButton::clicked, this, &AppBar::menuRequested);
    connect(m_themeButton, &IconButton::clicked, this, &AppBar::themeToggleRequested);
    // Gives the theme button its first icon and both buttons their first labels, so it has to come
    // after they are created.
    setDarkMode(false);
}

void AppBar::setTitle(const QString &title) {
    m_title->setText(title);
}

void AppBar::setDarkMode(bool dark) {
    m_dark = dark;
    // A sun offers the way back to light, a moon the way to dark.
    m_themeButton->setIcon(Icons::icon(dark ? QStringLiteral("light_mode") : QStringLiteral("dark_mode"), Qt::white));
    // The theme button's label depends on m_dark, which therefore has to be set before this call.
    describeButtons();
    update();
}

void AppBar::describeButtons() {
    const ScreenTexts texts = ScreenTexts::of(this);
    m_menuButton->setLabel(texts.openMenu());
    // Named for what a press does, as the icon shows.
    m_themeButton->setLabel(m_dark ? texts.switchToLight() : texts.switchToDark());
}

void AppBar::changeEvent(QEvent *event) {
    // Only the labels are renewed here; the title's text comes from outside through setTitle.
    if (event->type() == QEvent::LocaleChange)
        describeButtons();
    QWidget::changeEvent(event);
}

QColor AppBar::colour() const {
    return Theme::appBarColour(m_dark);
}

void AppBar::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar = rect();
    QPainterPath path;
    path.moveTo(bar.topLeft());
    path.lineTo(bar.topRight());
    // The side stops one radius above the bottom, and the curve then uses the corner itself as its
    // control point. In a bar 800 wide and 64 high the right side ends at y = 44 and the curve at
    // (780, 64). What lies outside the path is left unpainted.
    path.lineTo(bar.right(), bar.bottom() - CornerRadius);
    path.quadTo(bar.bottomRight(), QPointF(bar.right() - CornerRadius, bar.bottom()));
    path.lineTo(bar.left() + CornerRadius, bar.bottom());
    path.quadTo(bar.bottomLeft(), QPointF(bar.left(), bar.bottom() - CornerRadius));
    path.closeSubpath();
    // The colour is asked for at each paint, so the repaint requested by setDarkMode is enough to
    // change the ground.
    painter.fillPath(path, colour());
}
