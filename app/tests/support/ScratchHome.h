#pragma once

#include <QTemporaryDir>

// Points the data and configuration folders of this test, and of the executables
// it starts, at a scratch folder, so that no test reads or writes the user's own.
class ScratchHome {
public:
    ScratchHome() {
        qputenv("XDG_DATA_HOME", filePath(QStringLiteral("data")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", filePath(QStringLiteral("config")).toLocal8Bit());
    }

    QString filePath(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};
