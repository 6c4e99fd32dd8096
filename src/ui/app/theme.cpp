/*
 * Turns two tables of colours into the light and dark palettes and puts the chosen one on the
 * whole application together with the Fusion style. Each table passes through build(), which maps
 * it to palette roles and adds the disabled variants. The error and success colours depend on the
 * palette handed in rather than on an application-wide switch, so a widget with a palette of its
 * own gets the shade that suits it.
 */
#include "ui/app/theme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace {
// The tables below name these fields in designated initialisers, which must follow the order of
// declaration; moving a field here means moving it in both tables.
struct Colours {
    QColor window, windowText, base, alternateBase, text, button, buttonText, highlight, highlightedText, placeholder,
        light, midlight, mid, dark, shadow, link, disabledText;
};

// A setColor() call without a group sets the role for the active, inactive and disabled groups
// alike, so the disabled colours have to be set after the general ones or they would be
// overwritten.
QPalette build(const Colours &c) {
    QPalette p;
    p.setColor(QPalette::Window, c.window);
    p.setColor(QPalette::WindowText, c.windowText);
    p.setColor(QPalette::Base, c.base);
    p.setColor(QPalette::AlternateBase, c.alternateBase);
    p.setColor(QPalette::Text, c.text);
    p.setColor(QPalette::Button, c.button);
    p.setColor(QPalette::ButtonText, c.buttonText);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, c.highlight);
    p.setColor(QPalette::HighlightedText, c.highlightedText);
    p.setColor(QPalette::PlaceholderText, c.placeholder);
    p.setColor(QPalette::Light, c.light);
    p.setColor(QPalette::Midlight, c.midlight);
    p.setColor(QPalette::Mid, c.mid);
    p.setColor(QPalette::Dark, c.dark);
    p.setColor(QPalette::Shadow, c.shadow);
    p.setColor(QPalette::Link, c.link);
    p.setColor(QPalette::LinkVisited, c.link);
    // Tool tips are dark with white text in both looks, so these two don't come from the table.
    p.setColor(QPalette::ToolTipBase, QColor(0x42, 0x42, 0x48));
    p.setColor(QPalette::ToolTipText, Qt::white);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, c.disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, c.mid);
    return p;
}
} // namespace

QPalette Theme::light() {
    // Built on the first call and kept; later calls return cheap copies that share the same data.
    static const QPalette palette = build({
        .window = QColor(0xF6, 0xF6, 0xFB),
        .windowText = QColor(0x1C, 0x1B, 0x1F),
        .base = Qt::white,
        .alternateBase = QColor(0xF0, 0xF0, 0xF7),
        .text = QColor(0x1C, 0x1B, 0x1F),
        .button = QColor(0xEC, 0xEC, 0xF4),
        .buttonText = QColor(0x1C, 0x1B, 0x1F),
        .highlight = QColor(0x7A, 0x86, 0xF6),
        .highlightedText = Qt::white,
        .placeholder = QColor(0x6E, 0x6E, 0x78),
        .light = Qt::white,
        .midlight = QColor(0xE6, 0xE6, 0xEE),
        .mid = QColor(0xB8, 0xB8, 0xC2),
        .dark = QColor(0x9A, 0x9A, 0xA4),
        .shadow = QColor(0x70, 0x70, 0x78),
        .link = QColor(0x3F, 0x51, 0xD9),
        .disabledText = QColor(0x9E, 0x9E, 0xA6),
    });
    return palette;
}

QPalette Theme::dark() {
    // The highlight is lighter than in the light look, so its text is nearly black instead of
    // white.
    static const QPalette palette = build({
        .window = QColor(0x1E, 0x1E, 0x21),
        .windowText = QColor(0xE6, 0xE6, 0xEA),
        .base = QColor(0x2A, 0x2A, 0x2E),
        .alternateBase = QColor(0x32, 0x32, 0x37),
        .text = QColor(0xE6, 0xE6, 0xEA),
        .button = QColor(0x34, 0x34, 0x3A),
        .buttonText = QColor(0xE6, 0xE6, 0xEA),
        .highlight = QColor(0x8E, 0x98, 0xF8),
        .highlightedText = QColor(0x10, 0x10, 0x14),
        .placeholder = QColor(0x9A, 0x9A, 0xA4),
        .light = QColor(0x4A, 0x4A, 0x50),
        .midlight = QColor(0x3C, 0x3C, 0x42),
        .mid = QColor(0x5A, 0x5A, 0x62),
        .dark = QColor(0x18, 0x18, 0x1A),
        .shadow = Qt::black,
        .link = QColor(0xA8, 0xB0, 0xFF),
        .disabledText = QColor(0x6E, 0x6E, 0x76),
    });
    return palette;
}

QColor Theme::appBarColour(bool dark) {
    // The numbers are in the order alpha, red, green, blue; the light bar has the same colour as
    // the highlight of light().
    return dark ? QColor(0xFF373737u) : QColor(0xFF7A86F6u);
}

bool Theme::isDark(const QPalette &palette) {
    // Judges by the window colour on a scale of 0 to 255: the window of light() comes to about 248
    // and that of dark() to about 31, well to either side of 128.
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor Theme::errorColour(const QPalette &palette) {
    return isDark(palette) ? QColor(0xEF, 0x53, 0x50) : QColor(0xD3, 0x2F, 0x2F);
}

QColor Theme::successColour(const QPalette &palette) {
    return isDark(palette) ? QColor(0x66, 0xBB, 0x6A) : QColor(0x2E, 0x9D, 0x3A);
}

void Theme::apply(bool dark) {
    // The style is replaced only when it isn't Fusion yet, so switching between the looks later
    // changes just the palette. The palette comes last because a change of style can bring in the
    // style's own colours.
    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(palette(dark));
}
