#pragma once

// The tests of one subsystem build into one executable: each test file registers its entry under its
// own file name, and the executable's first argument picks the file to run (ctest runs each file as
// "app.<file name>", so a failure names its file as before).

#include <QStringList>
#include <QtTest>
#if defined(QT_WIDGETS_LIB)
#include <QApplication>
#endif

namespace ormiva::test {

using TestEntry = int (*)(int argc, char** argv);

// Registers the entry of the test file at sourcePath under its base name ("…/composer_test.cpp" is
// "composer_test").
bool registerTest(const char* sourcePath, TestEntry entry);

// Runs the test file named by argv[1] with the remaining arguments; lists the names when none matches.
int runRegisteredTest(int argc, char** argv);

// The arguments that start this executable on the running test file again, followed by arguments:
// for tests that run themselves as a child process.
QStringList selfArguments(const QStringList& arguments = {});

}  // namespace ormiva::test

#define ORMIVA_TEST_ENTRY(function) \
    static const bool ormivaTestRegistered = ::ormiva::test::registerTest(__FILE__, function);

#define ORMIVA_TEST_WITH_APPLICATION(TestObject, Application) \
    static int ormivaRunTest(int argc, char** argv) { \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>(); \
        Application app(argc, argv); \
        app.setAttribute(Qt::AA_Use96Dpi, true); \
        TestObject test; \
        QTest::setMainSourcePath(__FILE__); \
        return QTest::qExec(&test, argc, argv); \
    } \
    ORMIVA_TEST_ENTRY(ormivaRunTest)

// A test file whose tests need a window system (QApplication under the offscreen platform).
#define ORMIVA_TEST_MAIN(TestObject) ORMIVA_TEST_WITH_APPLICATION(TestObject, QApplication)

// A test file whose tests need only an event loop.
#define ORMIVA_TEST_GUILESS_MAIN(TestObject) ORMIVA_TEST_WITH_APPLICATION(TestObject, QCoreApplication)
