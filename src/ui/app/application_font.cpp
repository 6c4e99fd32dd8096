#include "ui/app/application_font.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>

QString ApplicationFont::choose(const QString &preferred, const QString &shippedFolder) {
    if (QFontDatabase::hasFamily(preferred))
        return preferred;
    QString first;
    const QDir folder(shippedFolder);
    // By name, so that the regular face (which sorts before its bold one) names the family.
    for (const QString &file :
         folder.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files, QDir::Name)) {
        const QStringList families =
            QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(folder.filePath(file)));
        if (first.isEmpty() && !families.isEmpty())
            first = families.first();
    }
    return first;
}

QStringList ApplicationFont::standIn(const QString &family, const QStringList &asked) {
    QStringList replaced;
    for (const QString &name : asked) {
        if (name.isEmpty() || name == family || replaced.contains(name) || QFontDatabase::hasFamily(name))
            continue;
        QFont::insertSubstitution(name, family);
        replaced << name;
    }
    return replaced;
}

void ApplicationFont::apply() {
#ifdef Q_OS_WIN
    const QString preferred = QStringLiteral("Segoe UI");
    const QString family = choose(preferred, QCoreApplication::applicationDirPath() + QStringLiteral("/fonts"));
    if (family.isEmpty() || family == preferred)
        return;
    // Windows' theme names its interface families for the application and, again, for kinds of widget
    // (item views, menus, tips...), and names them anew when the system's settings change: each one
    // that is missing is stood in for, so that no widget falls back to the first face there is.
    QStringList asked{preferred,
                      QStringLiteral("MS Shell Dlg 2"),
                      QStringLiteral("MS Shell Dlg"),
                      QStringLiteral("Tahoma"),
                      QStringLiteral("Microsoft Sans Serif"),
                      QApplication::font().family()};
    for (const char *kind : {"QAbstractItemView", "QMenu", "QMenuBar", "QMessageBox", "QTipLabel", "QStatusBar",
                             "QMdiSubWindowTitleBar", "QDockWidgetTitle"})
        asked << QApplication::font(kind).family();
    standIn(family, asked);
    QFont font = QApplication::font();
    font.setFamily(family);
    QApplication::setFont(font);
#endif
}
