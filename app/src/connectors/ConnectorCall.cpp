/*
 * Creates log entries and converts them to and from JSON. Times are stored as fractional seconds
 * from the 2001 epoch and shifted to the 1970 epoch when a QDateTime is wanted. Reading is strict:
 * a field of the wrong type raises an error rather than getting a default, so one bad field fails
 * the whole entry.
 */
#include "connectors/ConnectorCall.h"

#include "connectors/ConnectorJson.h"

#include <QDateTime>
#include <QUuid>

using namespace ConnectorJson;

namespace {

// 2001-01-01 00:00:00 UTC in milliseconds since 1970, the epoch of the app's stored dates.
constexpr qint64 referenceEpochMs = 978307200000;

// Cases that carry a value store it under "_0", the key outcomeFrom reads back; a denial has no
// payload. Both functions must change together.
OrderedJson outcomeJson(const ConnectorCall::Outcome& outcome) {
    if (const auto* ok = std::get_if<ConnectorCall::Ok>(&outcome)) return unionValue("ok", {{"_0", ok->milliseconds}});
    if (const auto* error = std::get_if<ConnectorCall::Error>(&outcome))
        return unionValue("error", {{"_0", error->text.toStdString()}});
    return unionValue("denied");
}

// Whatever is neither ok nor error ends as Denied here, so turning away unknown names rests on the
// list given to unionCase.
ConnectorCall::Outcome outcomeFrom(const Json& value) {
    const auto [name, payload] = unionCase(value, "outcome", {"ok", "denied", "error"});
    if (name == "ok") {
        const Json& milliseconds = required(*payload, "_0");
        // Only JSON integers pass: 12 is accepted, while 12.0 is refused.
        if (!milliseconds.is_number_integer()) throw ConnectorJsonError("Wrong type for key \"_0\"");
        return ConnectorCall::Ok{milliseconds.get<qint64>()};
    }
    if (name == "error") return ConnectorCall::Error{requiredText(*payload, "_0")};
    return ConnectorCall::Denied{};
}

}  // namespace

ConnectorCall ConnectorCall::make(QString connector, QString tool, QString laneTitle, Outcome outcome,
                                  std::optional<QString> id, std::optional<double> at) {
    // The braces fill the struct by position, so this order has to follow the member order in the
    // declaration, as in fromJson.
    return {id ? *id : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
            at ? *at : now(),
            std::move(connector),
            std::move(tool),
            std::move(laneTitle),
            std::move(outcome)};
}

// An `at` of 1.5 adds 1500 ms and gives 978307201500; fractions of a millisecond are dropped.
QDateTime ConnectorCall::time() const { return QDateTime::fromMSecsSinceEpoch(referenceEpochMs + qint64(at * 1000.0)); }

double ConnectorCall::now() { return double(QDateTime::currentMSecsSinceEpoch() - referenceEpochMs) / 1000.0; }

nlohmann::ordered_json ConnectorCall::toJson() const {
    // The ordered JSON type keeps insertion order, so the assignments below fix the order of the
    // keys in the output.
    OrderedJson object = OrderedJson::object();
    object["id"] = id.toStdString();
    object["at"] = at;
    object["connector"] = connector.toStdString();
    object["tool"] = tool.toStdString();
    object["laneTitle"] = laneTitle.toStdString();
    object["outcome"] = outcomeJson(outcome);
    return object;
}

ConnectorCall ConnectorCall::fromJson(const nlohmann::json& value) {
    const Json& entry = ConnectorJson::object(value, "entry");
    const Json& at = required(entry, "at");
    // Whole numbers are accepted as well as fractions, so 5 reads as 5.0.
    if (!at.is_number()) throw ConnectorJsonError("Wrong type for key \"at\"");
    return {requiredText(entry, "id"),        at.get<double>(),
            requiredText(entry, "connector"), requiredText(entry, "tool"),
            requiredText(entry, "laneTitle"), outcomeFrom(required(entry, "outcome"))};
}

QByteArray ConnectorCall::encodeList(const QList<ConnectorCall>& calls) { return encodeArray(calls); }

QList<ConnectorCall> ConnectorCall::decodeList(QByteArrayView bytes) {
    return decodeArray<ConnectorCall>(bytes, "connector-audit.json");
}
