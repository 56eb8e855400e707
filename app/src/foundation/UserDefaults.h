#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

// User-defaults domains as QSettings files, one per domain, named after the domain
// in the user's configuration folder. The files keep text, so a value reads back
// either as the type it was written with in this process or as text; the readers
// below accept both and give the default for anything else.
namespace UserDefaults {

inline constexpr const char* appDomain = "app.ormiva.mac";
inline constexpr const char* legacyDomain = "dev.kelvaran.app";

QString filePath(const QString& domain);
std::unique_ptr<QSettings> open(const QString& domain);
inline std::unique_ptr<QSettings> standard() { return open(QLatin1String(appDomain)); }

// The whole domain; a missing file reads as empty, a file that cannot be read or
// parsed as none.
std::optional<QVariantMap> read(const QString& domain);
// Replaces the whole domain, unless its file could not be read.
void replace(const QString& domain, const QVariantMap& values);
// Stores one value (an invalid one removes the key) and writes the file at once.
// A file that could not be read is never overwritten: the change is dropped. A file that cannot
// be written keeps the value for this run, in every QSettings of the file, and is written
// with the next change once it can be. Either failure is published by `WriteFailure`.
bool store(QSettings& settings, const QString& key, const QVariant& value);

// A stored value as the preference's type, or the fallback when it is of another type.
QString text(const QVariant& value, const QString& fallback);
bool boolean(const QVariant& value, bool fallback);
// A number that is not finite reads as the fallback.
double number(const QVariant& value, double fallback);
// A list of text; a single text is a list of one, because one-entry lists are written as text.
std::optional<QStringList> textList(const QVariant& value);

// One key of the standard domain, read with the rules above.
QString textValue(const QString& key, const QString& fallback);
bool boolValue(const QString& key, bool fallback);
double numberValue(const QString& key, double fallback);
// Stores one key of the standard domain, as `store` does.
bool storeValue(const QString& key, const QVariant& value);

// Why the preferences cannot be saved ("/tmp/x is not a folder"), from the last write that
// failed until one works; on the main thread, whichever thread wrote.
class WriteFailure : public QObject {
    Q_OBJECT
public:
    static WriteFailure& shared();
    // Empty while the writes work.
    QString reason() const;
    // "Settings cannot be saved: " and the reason; empty while the writes work.
    QString sentence() const;

    // Why the file at `path` cannot be written, from the nearest part of its path that exists.
    static QString reasonFor(const QString& path);

signals:
    void changed();

private:
    friend bool store(QSettings&, const QString&, const QVariant&);
    using QObject::QObject;
    void set(const QString& reason);

    QString reason_;
};

}  // namespace UserDefaults
