#pragma once

#include "test_support.h"

#include <QApplication>

// A main() for widget tests that isolates the user's directories before the application object exists.
#define TAVRO_TEST_MAIN(TestObject)                                                                                    \
    int main(int argc, char **argv) {                                                                                  \
        IsolatedUserDirs isolatedDirs;                                                                                 \
        QApplication app(argc, argv);                                                                                  \
        TestObject testObject;                                                                                         \
        return QTest::qExec(&testObject, argc, argv);                                                                  \
    }
