#pragma once

#include <QTemporaryDir>

// Points the data, configuration and cache folders of this test, and of the executables it
// starts, at a scratch folder, so that no test reads or writes the user's own (start-up runs crash
// reporting, which removes its folder in the cache when the user has not opted in).
class ScratchHome {
public:
    ScratchHome() {
        qputenv("XDG_DATA_HOME", filePath(QStringLiteral("data")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", filePath(QStringLiteral("cache")).toLocal8Bit());
    }

    QString filePath(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};
