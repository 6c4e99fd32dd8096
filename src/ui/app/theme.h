#pragma once

#include <QColor>
#include <QPalette>

// Our light and dark looks on top of the Fusion style, and the few fixed colours of the screens.
class Theme final {
public:
    Theme() = delete;

    static QPalette light();
    static QPalette dark();
    static QPalette palette(bool dark) { return dark ? Theme::dark() : light(); }

    static QColor appBarColour(bool dark);
    static bool isDark(const QPalette &palette);
    static QColor errorColour(const QPalette &palette);
    static QColor successColour(const QPalette &palette);

    // Fusion with the palette of the chosen look, for the whole application.
    static void apply(bool dark);
};
