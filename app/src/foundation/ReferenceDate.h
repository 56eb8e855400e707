#pragma once

#include <QDateTime>

// Dates stored as seconds since 2001-01-01 00:00:00 UTC, a double with its fraction, as the
// application's JSON files keep them; read to the millisecond.
namespace ReferenceDate {

double seconds(const QDateTime& time);
QDateTime from(double seconds);

}  // namespace ReferenceDate
