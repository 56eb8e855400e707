#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

#include "agents/AskNote.h"

// One question to a named agent as the journal keeps it.
struct AskRecord {
    // "ask-" and an upper-case UUID.
    QString id;
    // The asking chat's lane.
    QString sourceId;
    // The user's message that carried the question; none for an engine's.
    std::optional<QString> userMessage;
    // Counted items of the asking chat before the question.
    int afterItemCount = 0;
    AskNote note;

    friend bool operator==(const AskRecord&, const AskRecord&) = default;
};

// Why asks.json could not be read.
class AskJournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The stored form of the questions to named agents, asks.json: a compact array of records, the
// agent copied in its agents.json form; optional keys are left out when absent.
namespace AskJournal {

QByteArray encode(const QList<AskRecord>& records);
// Every record of the file, keys in any order and unknown keys ignored, or AskJournalError: a
// missing key, a value of another type or an unknown state spoils the whole file.
QList<AskRecord> decode(const QByteArray& bytes);

}  // namespace AskJournal
