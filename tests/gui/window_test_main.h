#pragma once
// The window tests are one program. Each test file registers its Qt Test class under the test's name
// with VESKAR_WINDOW_TEST (instead of QTEST_MAIN); `veskar_window_tests NAME [Qt Test options]` runs
// that one class in a process of its own, with the application object QTEST_MAIN would make.
#include <QApplication>
#include <QCoreApplication>
#include <QTest>

namespace veskar::test {

using WindowTestMain = int (*)(int argc, char** argv);

// Registers MAIN as the test NAME; true, for the static initialiser that calls it.
bool RegisterWindowTest(const char* name, WindowTestMain main);

}  // namespace veskar::test

// Registers TestObject as the test `name`, run under an Application (QApplication for windows,
// QCoreApplication for tests that need none).
#define VESKAR_TEST_WITH(name, TestObject, Application)                                                                \
    namespace {                                                                                                        \
    int name##_main(int argc, char** argv)                                                                             \
    {                                                                                                                  \
        Application app(argc, argv);                                                                                   \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }                                                                                                                  \
    [[maybe_unused]] const bool name##_registered = veskar::test::RegisterWindowTest(#name, name##_main);              \
    }

#define VESKAR_WINDOW_TEST(name, TestObject) VESKAR_TEST_WITH(name, TestObject, QApplication)
#define VESKAR_GUILESS_TEST(name, TestObject) VESKAR_TEST_WITH(name, TestObject, QCoreApplication)
