#pragma once

#include <QDateTime>
#include <QString>

// A moment written relative to another in US English words, whatever the user's locale: the
// largest calendar unit that differs, by name where the language has one ("now", "yesterday",
// "last week", "tomorrow"), otherwise counted with the full unit name ("5 minutes ago",
// "in 2 weeks").
namespace RelativeTimeText {

QString named(const QDateTime& date, const QDateTime& now);

}  // namespace RelativeTimeText
