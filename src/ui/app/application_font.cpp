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

void ApplicationFont::apply() {
#ifdef Q_OS_WIN
    const QString family =
        choose(QStringLiteral("Segoe UI"), QCoreApplication::applicationDirPath() + QStringLiteral("/fonts"));
    if (family.isEmpty())
        return;
    QFont font = QApplication::font();
    font.setFamily(family);
    QApplication::setFont(font);
#endif
}
