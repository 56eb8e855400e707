#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

// An event of the crash-report client as plain values: what it builds for a crash or an error,
// what the send hook rebuilds, and what goes out, written in the crash-report protocol's JSON.

struct CrashFrame {
    std::optional<quint64> instructionAddress;
    std::optional<quint64> imageAddress;
    std::optional<quint64> symbolAddress;
    std::optional<bool> inApp;
    std::optional<QString> package;
    std::optional<QString> function;
    std::optional<QString> fileName;
    std::optional<int> lineNumber;
    bool operator==(const CrashFrame&) const = default;
};

struct CrashStackTrace {
    // Oldest call first.
    QList<CrashFrame> frames;
    QMap<QString, QString> registers;
    bool operator==(const CrashStackTrace&) const = default;
};

struct CrashThread {
    std::optional<QString> name;
    std::optional<CrashStackTrace> stackTrace;
    bool operator==(const CrashThread&) const = default;
};

struct CrashException {
    QString type;
    QString value;
    std::optional<CrashStackTrace> stackTrace;
    bool operator==(const CrashException&) const = default;
};

struct CrashImage {
    QString debugId;
    QString codeId;
    QString type;
    quint64 imageAddress = 0;
    quint64 imageSize = 0;
    quint64 imageVmAddress = 0;
    std::optional<QString> codeFile;
    bool operator==(const CrashImage&) const = default;
};

struct CrashEvent {
    QString level;
    // 32 lower-case hex digits.
    QString eventId;
    std::optional<QDateTime> timestamp;
    QString release;
    QString distribution;
    QString platform;
    std::optional<QString> message;
    QJsonObject user;
    QJsonObject extra;
    QJsonObject contexts;
    QJsonArray breadcrumbs;
    std::optional<QMap<QString, QString>> tags;
    std::optional<CrashStackTrace> stackTrace;
    QList<CrashThread> threads;
    std::optional<QList<CrashException>> exceptions;
    std::optional<QList<CrashImage>> debugImages;

    // Every field that holds something.
    QJsonObject toJson() const;
    // The envelope that carries the event to the endpoint.
    QByteArray envelope(const QDateTime& sentAt) const;
    static QString newEventId();
};
