/*
 * Converts between dates and seconds through whole milliseconds counted from one UTC reference.
 */
#include "foundation/ReferenceDate.h"

#include <cmath>

namespace {

const QDateTime& referenceDate() {
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

}  // namespace

double ReferenceDate::seconds(const QDateTime& time) { return double(referenceDate().msecsTo(time)) / 1000.0; }

QDateTime ReferenceDate::from(double seconds) {
    // Rounding keeps a product just under a whole millisecond from losing one.
    return referenceDate().addMSecs(qint64(std::llround(seconds * 1000.0)));
}
