/*
 * Turns the list of questions into JSON bytes and back. Encoding fills ordered objects, so the
 * keys come out in the order they are set. Decoding checks the nesting depth of the raw bytes,
 * parses them, and passes each element to recordFrom, which leaves the note to noteFrom. The
 * result is returned only once the whole list is read, so a failure leaves the caller with an
 * AskJournalError and no partial list.
 */
#include "agents/AskJournal.h"

#include <climits>
#include <nlohmann/json.hpp>

#include "agents/AgentJson.h"
#include "agents/AskNoteText.h"
#include "foundation/OutsideJson.h"

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using Note = AskNote;

namespace {

[[noreturn]] void failRead(const std::string& reason) { throw AskJournalError(reason); }

// The reference points into the parsed document and is good only while that lives. A key holding
// null counts as found, so the check of its type has to turn it down.
const Json& required(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) failRead(std::string("No value for the key \"") + key + "\"");
    return *found;
}

QString journalText(const Json& value, const char* key) {
    if (!value.is_string()) failRead(std::string("\"") + key + "\" is not a string");
    return QString::fromStdString(value.get<std::string>());
}

// A missing key and a null both read as none, but a number here still fails the read, and an empty
// string stays a present value.
std::optional<QString> optionalJournalText(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return journalText(*found, key);
}

Note noteFrom(const Json& value) {
    if (!value.is_object()) failRead("\"note\" is not an object");
    Note note;
    try {
        required(value, "agent").get_to(note.agent);
    } catch (const AgentJsonError& failure) { failRead(std::string("The agent of a note: ") + failure.what()); }
    // The note's heading shows the copy's name: kept to the agents' own limits.
    note.agent.cutToLimits();
    const std::optional<Note::State> state = AskNoteText::stateFromName(journalText(required(value, "state"), "state"));
    if (!state) failRead("\"state\" is not a question's state");
    note.state = *state;
    note.answer = journalText(required(value, "answer"), "answer");
    note.chatId = optionalJournalText(value, "chatId");
    return note;
}

AskRecord recordFrom(const Json& value) {
    if (!value.is_object()) failRead("A record is not an object");
    AskRecord record;
    record.id = journalText(required(value, "id"), "id");
    record.sourceId = journalText(required(value, "sourceId"), "sourceId");
    record.userMessage = optionalJournalText(value, "userMessage");
    const Json& count = required(value, "afterItemCount");
    // The type is tested first because get would throw on a string. The range is tested in the
    // wider type before narrowing to int: 2147483648 is refused instead of wrapping to a negative
    // count, and 3.0 is refused as a float.
    if (!count.is_number_integer() || count.get<long long>() < 0 || count.get<long long>() > INT_MAX)
        failRead("\"afterItemCount\" is not a count");
    record.afterItemCount = count.get<int>();
    record.note = noteFrom(required(value, "note"));
    return record;
}

}  // namespace

QByteArray AskJournal::encode(const QList<AskRecord>& records) {
    OrderedJson array = OrderedJson::array();
    for (const AskRecord& record : records) {
        OrderedJson note;
        note["agent"] = record.note.agent;
        note["state"] = AskNoteText::stateName(record.note.state).toStdString();
        note["answer"] = record.note.answer.toStdString();
        if (record.note.chatId) note["chatId"] = record.note.chatId->toStdString();
        OrderedJson object;
        object["id"] = record.id.toStdString();
        object["sourceId"] = record.sourceId.toStdString();
        if (record.userMessage) object["userMessage"] = record.userMessage->toStdString();
        object["afterItemCount"] = record.afterItemCount;
        object["note"] = std::move(note);
        array.push_back(std::move(object));
    }
    return QByteArray::fromStdString(array.dump());
}

QList<AskRecord> AskJournal::decode(const QByteArray& bytes) {
    // Runs on the raw bytes, so input that is too deep is refused before the parser builds
    // anything from it.
    if (OutsideJson::nestsDeeper(std::string_view(bytes.constData(), size_t(bytes.size()))))
        failRead("The file nests deeper than " + std::to_string(OutsideJson::maximumDepth) + " levels");
    const Json array = OutsideJson::parse<Json>(bytes, false);
    if (array.is_discarded()) failRead("The file is not JSON");
    if (!array.is_array()) failRead("The file is not a list");
    QList<AskRecord> records;
    try {
        // An AskJournalError from recordFrom is no JSON exception and passes the catch unchanged.
        // An empty array gives an empty list.
        for (const Json& value : array) records.append(recordFrom(value));
    } catch (const nlohmann::json::exception& failure) { failRead(failure.what()); }
    return records;
}
