/*
 * Checks a SHA-256 stream against known digests in two ways: the one-call hash() and pieces added
 * to a stream whose result() is then read. The expected digests are hex text, so raw results pass
 * through toHex() before they are compared. One stream serves all piece sizes in a row, which
 * works only if result() leaves it as good as new.
 */
#include "sha256_stream.h"

#include <QTest>

#include <algorithm>

// The simulator's SHA-256, built once per backend (libcrypto, Qt): published test vectors, fed in
// pieces of several sizes, and a stream that starts over after each result.
class TestSha256Stream final : public QObject {
    Q_OBJECT

private slots:
    void digests_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("digest");
        QTest::newRow("empty") << QByteArray()
                               << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        QTest::newRow("abc") << QByteArray("abc")
                             << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        QTest::newRow("two blocks") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                                    << QByteArray("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
        QTest::newRow("a million a") << QByteArray(1'000'000, 'a')
                                     << QByteArray("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    }

    void digests() {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, digest);
        QCOMPARE(Sha256Stream::hash(data).toHex(), digest);

        Sha256Stream stream;
        // With empty data the inner loop never runs, and result() is read four times on no input.
        for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(64), qsizetype(4099)}) {
            for (qsizetype at = 0; at < data.size(); at += piece)
                stream.addData(QByteArrayView(data).sliced(at, std::min(piece, data.size() - at)));
            QCOMPARE(stream.result().toHex(), digest);
        }
    }

    void movedStreamGoesOn() {
        Sha256Stream first;
        first.addData("ab");
        // The state after "ab" has to move along: "c" alone has another digest. first is not used
        // again.
        Sha256Stream second(std::move(first));
        second.addData("c");
        QCOMPARE(second.result().toHex(),
                 QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    }
};

QTEST_GUILESS_MAIN(TestSha256Stream)
#include "test_sha256_stream.moc"
