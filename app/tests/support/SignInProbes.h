#pragma once

// Engines whose sign-in probes a test answers: the named engines' tools point at the
// sign_in_probe.py fixture, which prints a standing answer or holds the probe on a named pipe
// until the test writes the answer into it.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <unistd.h>

#include "test_paths.h"

class SignInProbes {
public:
    SignInProbes() {
        qputenv("SIGN_IN_PROBE_DIR", dir_.path().toLocal8Bit());
        // The core searches engines through a login shell; the user's own may be slow to start.
        qputenv("SHELL", "/bin/sh");
    }

    // The engine's tool, by its override variable ("QV_ENGINE_BINARY_CODEX"), is the fixture.
    static void install(const char* variable) {
        qputenv(variable, QByteArray::fromStdString(KELVARAN_FIXTURES_DIR + "/sign_in_probe.py"));
    }
    // Probes of `name` ("login-status", "auth-status", …) print `text` at once from now on.
    bool answer(const QString& name, const QByteArray& text) const {
        QFile file(dir_.filePath(name + QStringLiteral(".answer")));
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    }
    // Probes of `name` are held from now on.
    void hold(const QString& name) const { QFile::remove(dir_.filePath(name + QStringLiteral(".answer"))); }
    // Whether the `number`th held probe of `name` (from 1) has started and waits.
    bool held(const QString& name, int number) const { return QFile::exists(pipe(name, number)); }
    // Answers that probe with `text`; false when it never came to wait for it.
    bool release(const QString& name, int number, const QByteArray& text) const {
        const QByteArray path = pipe(name, number).toLocal8Bit();
        int fd = -1;
        // The pipe opens for writing once the probe has it open for reading.
        if (!QTest::qWaitFor([&] { return (fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK)) >= 0; }, 60000))
            return false;
        const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
        ::close(fd);
        return written;
    }

private:
    QString pipe(const QString& name, int number) const {
        return dir_.filePath(name + QStringLiteral(".held.") + QString::number(number));
    }

    QTemporaryDir dir_;
};
