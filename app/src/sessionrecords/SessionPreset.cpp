/*
 * Judges a preset seat by seat, stopping at the first broken rule; engine names are compared
 * exactly, including case.
 */
#include "sessionrecords/SessionPreset.h"

#include <QSet>

bool SessionPreset::isValid() const {
    if (name.trimmed().isEmpty() || seats.isEmpty()) return false;
    QSet<QString> engines;
    for (const Seat& seat : seats) {
        if (seat.engine.isEmpty() || seat.count < 1 || seat.count > 4 || engines.contains(seat.engine)) return false;
        engines.insert(seat.engine);
    }
    return true;
}
