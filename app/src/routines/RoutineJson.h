#pragma once

#include <QByteArray>
#include <QList>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "routines/Routine.h"

// Why routines.json could not be read; the whole file fails, never part of it.
class RoutineJsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The stored form of routines: one compact JSON array of routine objects; dates are seconds
// since 2001-01-01 UTC; a cadence is an object with one key, its case, holding its payload.
namespace RoutineJson {

nlohmann::ordered_json encode(const Routine::Cadence& cadence);
nlohmann::ordered_json encode(const Routine& routine);
// Both throw RoutineJsonError.
Routine::Cadence decodeCadence(const nlohmann::json& value);
Routine decode(const nlohmann::json& value);

QByteArray encodeList(const QList<Routine>& routines);
// Throws RoutineJsonError when the bytes are no array of readable routines.
QList<Routine> decodeList(const QByteArray& bytes);

}  // namespace RoutineJson
