// The interface font's choice: the system's preferred family when it has one, else the fonts shipped
// beside the program, loaded for the run.
#include "ui/app/application_font.h"
#include "widget_test_main.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTemporaryDir>

namespace {
const QString Fonts = QStringLiteral(TAVRO_TEST_FONT_DIR);
const QString Missing = QStringLiteral("Tavro No Such Family");
} // namespace

class TestApplicationFont final : public QObject {
    Q_OBJECT

private slots:
    void theSystemsFamilyIsKept() {
        const QStringList families = QFontDatabase::families();
        QVERIFY(!families.isEmpty());
        QTemporaryDir shipped;
        QVERIFY(QFile::copy(Fonts + QStringLiteral("/DejaVuSansMono.ttf"), shipped.filePath(QStringLiteral("a.ttf"))));
        QCOMPARE(ApplicationFont::choose(families.first(), shipped.path()), families.first());
    }

    void shippedFontsStandInForAMissingFamily() {
        QTemporaryDir shipped;
        // Files that are not fonts are passed over; the first font by name names the family.
        QFile broken(shipped.filePath(QStringLiteral("0-broken.ttf")));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a font");
        broken.close();
        QVERIFY(QFile::copy(Fonts + QStringLiteral("/DejaVuSansMono.ttf"), shipped.filePath(QStringLiteral("a.ttf"))));
        QVERIFY(QFile::copy(Fonts + QStringLiteral("/DejaVuSans.ttf"), shipped.filePath(QStringLiteral("b.ttf"))));
        const QString family = ApplicationFont::choose(Missing, shipped.path());
        QCOMPARE(family, QStringLiteral("DejaVu Sans Mono"));
        QCOMPARE(QFontInfo(QFont(family)).family(), family);
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("DejaVu Sans")));
    }

    void theChosenFamilyStandsInForMissingOnes() {
        const QStringList families = QFontDatabase::families();
        QVERIFY(!families.isEmpty());
        const QString present = families.first();
        const QString other = families.size() > 1 ? families.at(1) : present;
        const QString missing = QStringLiteral("Tavro Missing Interface Family");
        QCOMPARE(ApplicationFont::standIn(present, {missing, other, QString(), missing}), QStringList{missing});
        // Qt keeps the table in lower case.
        QCOMPARE(QFont::substitutes(missing), QStringList{present.toLower()});
        QCOMPARE(QFontInfo(QFont(missing)).family(), present);
        // A family the system has is left as it is.
        if (other != present)
            QCOMPARE(QFont::substitutes(other), QStringList());
    }

    void nothingToChooseLeavesTheSystemsFont() {
        QTemporaryDir empty;
        QCOMPARE(ApplicationFont::choose(Missing, empty.path()), QString());
        QCOMPARE(ApplicationFont::choose(Missing, empty.filePath(QStringLiteral("absent"))), QString());
    }
};

TAVRO_TEST_MAIN(TestApplicationFont)
#include "test_application_font.moc"
