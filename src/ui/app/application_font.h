#pragma once

#include <QString>
#include <QStringList>

// The interface's font where the system may have none that suits it. Windows' own interface font is
// kept where it is installed; where it is not (as under Wine, whose fallback face is a serif), the
// fonts shipped in the "fonts" folder beside the program are loaded and stand in for it. Linux and
// macOS keep the system's font.
class ApplicationFont final {
public:
    ApplicationFont() = delete;

    // The family for the interface: preferred when the system has it; otherwise the first family of
    // the font files in shippedFolder, which are loaded for the run. Empty when neither is there.
    static QString choose(const QString &preferred, const QString &shippedFolder);

    // Makes family stand in for each of the asked families that the system lacks, wherever a font
    // asks for one; returns those.
    static QStringList standIn(const QString &family, const QStringList &asked);

    // Sets the application's fonts for this system; needs the application object.
    static void apply();
};
