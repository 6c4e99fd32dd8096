#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <optional>

// Points every per-user location of the process at a fresh temporary directory, so a test never
// reads or writes the user's real preferences, caches or data. Call before the application object.
class IsolatedUserDirs final {
public:
    IsolatedUserDirs();
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// True in a Windows build running under Wine. Cases that meet one of Wine's documented gaps skip with
// a message naming it there, and only there: on a real Windows they run.
bool runningUnderWine();

// Runs a task to its end on a local event loop, failing the test when it takes longer than timeout.
// Tests only: the program itself never nests event loops.
template <typename T> T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&guard, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    bool done = false;
    // The coroutine takes everything as parameters: a capturing lambda's closure would be gone
    // before the coroutine resumes. The references are to this function's locals, which outlive
    // the coroutine: the loop below runs until it is done.
    // NOLINTBEGIN(cppcoreguidelines-avoid-reference-coroutine-parameters)
    auto waiter = [](QCoro::Task<T> task, auto &result, std::exception_ptr &error, bool &done,
                     QEventLoop &loop) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result = true;
            } else {
                result = co_await std::move(task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    }(std::move(task), result, error, done, loop);
    // NOLINTEND(cppcoreguidelines-avoid-reference-coroutine-parameters)
    if (!done) {
        guard.start(timeout);
        loop.exec();
    }
    if (timedOut)
        throw std::runtime_error("task timed out");
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(result.value());
}

// A main() for core tests that isolates the user's directories before the application object exists.
#define TAVRO_GUILESS_TEST_MAIN(TestObject)                                                                            \
    int main(int argc, char **argv) {                                                                                  \
        IsolatedUserDirs isolatedDirs;                                                                                 \
        QCoreApplication app(argc, argv);                                                                              \
        TestObject testObject;                                                                                         \
        return QTest::qExec(&testObject, argc, argv);                                                                  \
    }
