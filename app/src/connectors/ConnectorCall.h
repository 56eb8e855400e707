#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

// One entry of the connector activity log: a tool call an engine made on a connector, and how it
// ended. Its texts are redacted by whoever makes it; the entry never changes a text.
struct ConnectorCall {
    // The call returned a result the server did not flag as an error, after this many whole
    // milliseconds (connecting and any wait for approval included).
    struct Ok {
        qint64 milliseconds = 0;
        bool operator==(const Ok&) const = default;
    };
    // The call was refused and never ran.
    struct Denied {
        bool operator==(const Denied&) const = default;
    };
    // The call produced no result; the failure's text.
    struct Error {
        QString text;
        bool operator==(const Error&) const = default;
    };
    using Outcome = std::variant<Ok, Denied, Error>;

    QString id;
    double at = 0;  // seconds since 2001-01-01 00:00:00 UTC
    QString connector;
    QString tool;
    QString laneTitle;
    Outcome outcome;

    // A new entry: a fresh upper-case UUID and the current time unless given.
    static ConnectorCall make(QString connector, QString tool, QString laneTitle, Outcome outcome,
                              std::optional<QString> id = std::nullopt, std::optional<double> at = std::nullopt);
    // The current time in seconds since 2001-01-01 00:00:00 UTC.
    static double now();
    // `at` as a point in time.
    QDateTime time() const;

    nlohmann::ordered_json toJson() const;
    // Fails with ConnectorJsonError.
    static ConnectorCall fromJson(const nlohmann::json& object);

    // connector-audit.json: one compact JSON array of entries, oldest first.
    static QByteArray encodeList(const QList<ConnectorCall>& calls);
    static QList<ConnectorCall> decodeList(QByteArrayView bytes);

    bool operator==(const ConnectorCall&) const = default;
};
