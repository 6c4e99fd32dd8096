// Standard input as the command line reads it when it is not a terminal (a password piped in, an
// answer from a file): lines that arrive in pieces or late, several at once, with Windows line ends,
// without a last line end, and the end of input.
#include "cli/console_input.h"
#include "test_support.h"

#include <QTemporaryFile>
#include <QTimer>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// One piece of input: written this long after the previous one.
struct Piece {
    int afterMs = 0;
    QByteArray bytes;
};

} // namespace

Q_DECLARE_METATYPE(QList<Piece>)

namespace {

#ifdef Q_OS_WIN
using NativeHandle = HANDLE;
#else
using NativeHandle = int;
#endif

// The process's standard input replaced for one test, and put back after it.
class StandardInput final {
    Q_DISABLE_COPY_MOVE(StandardInput)

public:
    explicit StandardInput(NativeHandle input) {
#ifdef Q_OS_WIN
        m_saved = ::GetStdHandle(STD_INPUT_HANDLE);
        ::SetStdHandle(STD_INPUT_HANDLE, input);
        m_input = input;
#else
        m_saved = ::dup(STDIN_FILENO);
        ::dup2(input, STDIN_FILENO);
        ::close(input);
#endif
    }
    ~StandardInput() {
#ifdef Q_OS_WIN
        ::SetStdHandle(STD_INPUT_HANDLE, m_saved);
        ::CloseHandle(m_input);
#else
        ::dup2(m_saved, STDIN_FILENO);
        ::close(m_saved);
#endif
    }

private:
    NativeHandle m_saved;
#ifdef Q_OS_WIN
    NativeHandle m_input;
#endif
};

// A pipe whose reading end is standard input; the test writes into the other end.
class PipeWriter final {
    Q_DISABLE_COPY_MOVE(PipeWriter)

public:
    PipeWriter() {
#ifdef Q_OS_WIN
        HANDLE reader = nullptr;
        if (::CreatePipe(&reader, &m_writer, nullptr, 0))
            m_input.emplace(reader);
#else
        int ends[2];
        if (::pipe(ends) == 0) {
            m_writer = ends[1];
            m_input.emplace(ends[0]);
        }
#endif
    }
    ~PipeWriter() {
        close();
    }

    bool isOpen() const {
        return m_input.has_value();
    }

    bool write(const QByteArray &bytes) {
#ifdef Q_OS_WIN
        DWORD written = 0;
        return ::WriteFile(m_writer, bytes.constData(), DWORD(bytes.size()), &written, nullptr) &&
               written == DWORD(bytes.size());
#else
        return ::write(m_writer, bytes.constData(), size_t(bytes.size())) == bytes.size();
#endif
    }

    // The end of input for the reader.
    void close() {
#ifdef Q_OS_WIN
        if (m_writer != nullptr)
            ::CloseHandle(m_writer);
        m_writer = nullptr;
#else
        if (m_writer >= 0)
            ::close(m_writer);
        m_writer = -1;
#endif
    }

private:
#ifdef Q_OS_WIN
    HANDLE m_writer = nullptr;
#else
    int m_writer = -1;
#endif
    std::optional<StandardInput> m_input;
};

// Every line until the end of input.
QStringList readAllLines(ConsoleInput &input) {
    QStringList lines;
    while (const std::optional<QString> line = runTask(input.readLine(false)))
        lines << *line;
    return lines;
}

} // namespace

class TestConsoleInput final : public QObject {
    Q_OBJECT

private slots:
    void pipedLines_data() {
        QTest::addColumn<QList<Piece>>("pieces");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("a line in pieces") << QList<Piece>{{0, "p"}, {100, "w"}, {100, "\n"}} << QStringList{"pw"};
        QTest::newRow("two lines at once") << QList<Piece>{{0, "one\ntwo\n"}} << QStringList{"one", "two"};
        QTest::newRow("Windows line ends")
            << QList<Piece>{{0, "k3y from wine\r\nnext\r\n"}} << QStringList{"k3y from wine", "next"};
        QTest::newRow("no last line end") << QList<Piece>{{50, "last"}} << QStringList{"last"};
        QTest::newRow("late, after many polls") << QList<Piece>{{700, "late\n"}} << QStringList{"late"};
        QTest::newRow("an empty line") << QList<Piece>{{0, "\nafter\n"}} << QStringList{"", "after"};
        QTest::newRow("not in UTF-8's ASCII")
            << QList<Piece>{{0, "h\xc3\xbcnter2 \"q\"\n"}} << QStringList{QStringLiteral("hünter2 \"q\"")};
        QTest::newRow("nothing") << QList<Piece>{} << QStringList{};
    }
    void pipedLines() {
        QFETCH(QList<Piece>, pieces);
        QFETCH(QStringList, lines);
        PipeWriter pipe;
        QVERIFY(pipe.isOpen());
        // Written from the event loop while the reader waits, then closed.
        int at = 0;
        bool written = true;
        for (const Piece &piece : pieces) {
            at += piece.afterMs;
            QTimer::singleShot(at, [&pipe, &written, bytes = piece.bytes] { written = pipe.write(bytes) && written; });
        }
        QTimer::singleShot(at + 50, [&pipe] { pipe.close(); });
        ConsoleInput input;
        QCOMPARE(readAllLines(input), lines);
        QVERIFY(written);
        // The end stays the end.
        QCOMPARE(runTask(input.readLine(false)), std::nullopt);
    }

    void aFileIsReadToItsEnd() {
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write("from a file\r\nsecond");
        file.close();
#ifdef Q_OS_WIN
        const HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(file.fileName().utf16()), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        QVERIFY(handle != INVALID_HANDLE_VALUE);
#else
        const int handle = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY);
        QVERIFY(handle >= 0);
#endif
        const StandardInput input(handle);
        ConsoleInput reader;
        QCOMPARE(readAllLines(reader), (QStringList{"from a file", "second"}));
    }
};

TAVRO_GUILESS_TEST_MAIN(TestConsoleInput)
#include "test_console_input.moc"
