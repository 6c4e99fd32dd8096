// The SHA-256 of this build against published test vectors. Built twice: with the platform's
// implementation that tavro_core uses, and with the QCryptographicHash fallback.
#include "core/digest/sha256_digest.h"

#include <QTest>

class TestSha256Digest : public QObject {
    Q_OBJECT

private slots:
    void implementationIsTheOneChosen() {
        // TAVRO_SHA256_EXPECTED must come from the build as a string literal, the one thing
        // QStringLiteral takes. Without this check the vectors could pass on the wrong
        // implementation.
        QCOMPARE(QString::fromLatin1(Sha256Digest::implementation()), QStringLiteral(TAVRO_SHA256_EXPECTED));
    }

    void knownVectors_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("piece"); // bytes per addData call; 0: all at once
        QTest::addColumn<QByteArray>("expected");
        const QByteArray empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        const QByteArray abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
        const QByteArray twoBlocks = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
        const QByteArray million = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
        const QByteArray twoBlockText = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
        QTest::newRow("empty") << QByteArray() << 0 << empty;
        QTest::newRow("abc") << QByteArray("abc") << 0 << abc;
        QTest::newRow("abc byte by byte") << QByteArray("abc") << 1 << abc;
        QTest::newRow("448 bits") << twoBlockText << 0 << twoBlocks;
        // 56 bytes leave no room in a 64-byte block for the 9 bytes of padding and length, so a
        // second block is needed. Fed as 55 bytes and then 1, the longest one-block message grows
        // into a two-block one.
        QTest::newRow("448 bits across the block edge") << twoBlockText << 55 << twoBlocks;
        QTest::newRow("million a at once") << QByteArray(1'000'000, 'a') << 0 << million;
        // 4099 is 64 * 64 + 3, so each piece starts 3 bytes further into a block than the one
        // before; the last one holds 3943 bytes.
        QTest::newRow("million a in odd pieces") << QByteArray(1'000'000, 'a') << 4099 << million;
        QTest::newRow("million a in 64-byte blocks") << QByteArray(1'000'000, 'a') << 64 << million;
    }
    void knownVectors() {
        QFETCH(QByteArray, input);
        QFETCH(int, piece);
        QFETCH(QByteArray, expected);
        Sha256Digest digest;
        // A step of 0 would never move the loop below on, so it stands for one call with the whole
        // input.
        if (piece == 0) {
            digest.addData(input);
        } else {
            for (qsizetype at = 0; at < input.size(); at += piece)
                digest.addData(QByteArrayView(input).sliced(at, std::min<qsizetype>(piece, input.size() - at)));
        }
        QCOMPARE(digest.result().toHex(), expected);
        QCOMPARE(Sha256Digest::hash(input).toHex(), expected);
    }

    void resultStartsANewDigest() {
        Sha256Digest digest;
        digest.addData("unrelated bytes");
        QCOMPARE(digest.result().size(), Sha256Digest::Size);
        digest.addData("abc");
        QCOMPARE(digest.result().toHex(),
                 QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        // No data was added since the last result, so this must be the digest of nothing; any rest
        // of "abc" would change it.
        QCOMPARE(digest.result().toHex(),
                 QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    }
};

QTEST_GUILESS_MAIN(TestSha256Digest)
#include "test_sha256_digest.moc"
