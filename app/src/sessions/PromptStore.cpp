/*
 * Keeps a list of prompts in memory in step with one JSON file. load() decodes the whole file or
 * nothing, and save() and remove() edit a copy of the list that write() puts on disk before it
 * replaces the one in memory. readable_ links the two sides: a failed load clears it and so blocks
 * writing. Failures inside loading travel as PromptFileError and end in load(), which turns them
 * into the error text shown to views.
 */
#include "sessions/PromptStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <nlohmann/json.hpp>

#include "foundation/AppPaths.h"
#include "foundation/OutsideJson.h"

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

const QString loadFailure = QStringLiteral("Prompts could not be loaded: ");
const QString saveFailure = QStringLiteral("Prompts could not be saved: ");

bool blank(const QString& text) { return text.trimmed().isEmpty(); }

// Counts from one for the reader: index 0 is "entry 1".
std::string entryName(std::size_t index) { return "entry " + std::to_string(index + 1); }

// The text under `key`: present, not null and a string, or the whole file is unreadable.
QString requiredText(const Json& entry, const char* key, std::size_t index) {
    const auto found = entry.find(key);
    if (found == entry.end()) throw PromptFileError(entryName(index) + " has no \"" + key + "\"");
    // A null value ends here too, since null is not a string; only optionalText() lets it pass.
    if (!found->is_string()) throw PromptFileError(entryName(index) + ": \"" + key + "\" is not a string");
    return QString::fromStdString(found->get<std::string>());
}

// Missing and null both mean every engine.
std::optional<QString> optionalText(const Json& entry, const char* key, std::size_t index) {
    const auto found = entry.find(key);
    if (found == entry.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) throw PromptFileError(entryName(index) + ": \"" + key + "\" is not a string");
    return QString::fromStdString(found->get<std::string>());
}

}  // namespace

// An empty engine text is refused because "any engine" is already expressed by having none.
bool SavedPrompt::isValid() const { return !blank(name) && !blank(body) && (!engine || !engine->isEmpty()); }

QVariantMap SavedPrompt::toVariant() const {
    QVariantMap value{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("body"), body}};
    // Left out when there is none, so that fromVariant() reads the absence back as no engine.
    if (engine) value.insert(QStringLiteral("engine"), *engine);
    return value;
}

// Checks nothing: missing keys become empty texts, which isValid() rejects when the prompt is
// saved.
SavedPrompt SavedPrompt::fromVariant(const QVariantMap& value) {
    const QVariant engine = value.value(QStringLiteral("engine"));
    return {value.value(QStringLiteral("id")).toString(), value.value(QStringLiteral("name")).toString(),
            value.value(QStringLiteral("body")).toString(),
            engine.isValid() && !engine.isNull() ? std::optional(engine.toString()) : std::nullopt};
}

// Call it only while the application object exists: the store is made as its child and deleted
// with it, but the static pointer is not reset.
PromptStore& PromptStore::shared() {
    // A child of the application object, so it goes before the application does.
    static PromptStore* const store =
        new PromptStore(QDir(AppPaths::dataDir()).filePath(QLatin1String(fileName)), QCoreApplication::instance());
    return *store;
}

// Loading inside the constructor means its signals reach nobody, so a new user of the store reads
// prompts() and error() first.
PromptStore::PromptStore(QString path, QObject* parent) : QObject(parent), path_(std::move(path)) { load(); }

void PromptStore::load() {
    QFile file(path_);
    if (!file.exists()) {
        // Set before the signals go out, so a slot that saves in response is not refused.
        readable_ = true;
        setPrompts({});
        setError(std::nullopt);
        return;
    }
    try {
        if (!file.open(QIODevice::ReadOnly)) throw PromptFileError(file.errorString().toStdString());
        const QByteArray bytes = file.readAll();
        // readAll() returns what it got even after an error, so without this check a file cut
        // short by a read failure would be judged by its contents.
        if (file.error() != QFileDevice::NoError) throw PromptFileError(file.errorString().toStdString());
        // Decoded into a local list first; if this throws, prompts_ has not been touched.
        const QList<SavedPrompt> decoded = decode(bytes);
        readable_ = true;
        setPrompts(decoded);
        setError(std::nullopt);
    } catch (const PromptFileError& failure) {
        // The list shown before stays, and the file stays as it is until a load succeeds.
        readable_ = false;
        setError(loadFailure + QString::fromStdString(failure.what()));
    }
}

// Works on a copy, so a failed write leaves the shown list as it was. With ids a, b, c, saving b
// keeps it second, while saving d puts it last.
bool PromptStore::save(const SavedPrompt& prompt) {
    if (!readable_ || !prompt.isValid()) return false;
    QList<SavedPrompt> next = prompts_;
    const auto stored = std::find_if(next.begin(), next.end(), [&](const SavedPrompt& p) { return p.id == prompt.id; });
    if (stored != next.end())
        *stored = prompt;
    else
        next.append(prompt);
    return write(next);
}

bool PromptStore::remove(const QString& id) {
    if (!readable_) return false;
    QList<SavedPrompt> next = prompts_;
    next.removeIf([&](const SavedPrompt& prompt) { return prompt.id == id; });
    return write(next);
}

// Disk first, memory second: prompts_ changes only after the commit succeeded, so the list never
// shows something that was not written.
bool PromptStore::write(const QList<SavedPrompt>& prompts) {
    const QString folder = QFileInfo(path_).absolutePath();
    if (!QDir().mkpath(folder)) {
        setError(saveFailure + QStringLiteral("the folder %1 could not be created").arg(folder));
        return false;
    }
    // QSaveFile writes to a temporary file and puts it in place of the real one on commit(), so a
    // failure at any step keeps the previous file. commit() also fails if an earlier write did.
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly) || file.write(encode(prompts)) < 0 || !file.commit()) {
        setError(saveFailure + file.errorString());
        return false;
    }
    setPrompts(prompts);
    // A success also clears the message left by an earlier failed save.
    setError(std::nullopt);
    return true;
}

void PromptStore::setPrompts(const QList<SavedPrompt>& prompts) {
    // Loading an unchanged file or saving an identical prompt therefore causes no redraw.
    if (prompts_ == prompts) return;
    prompts_ = prompts;
    emit promptsChanged();
}

void PromptStore::setError(std::optional<QString> error) {
    if (error_ == error) return;
    error_ = std::move(error);
    emit errorChanged();
}

QByteArray PromptStore::encode(const QList<SavedPrompt>& prompts) {
    // The ordered type keeps the keys as id, name, body, engine; the plain one would sort them by
    // name.
    OrderedJson list = OrderedJson::array();
    for (const SavedPrompt& prompt : prompts) {
        OrderedJson entry{
            {"id", prompt.id.toStdString()}, {"name", prompt.name.toStdString()}, {"body", prompt.body.toStdString()}};
        if (prompt.engine) entry["engine"] = prompt.engine->toStdString();
        list.push_back(std::move(entry));
    }
    return QByteArray::fromStdString(list.dump());
}

// Stops at the first bad entry and returns nothing, because a partial list would drop the
// remaining prompts from the file at the next save.
QList<SavedPrompt> PromptStore::decode(const QByteArray& bytes) {
    Json list;
    try {
        list = OutsideJson::parse<Json>(bytes);
    } catch (const Json::parse_error& failure) {
        // Translated because load() catches only PromptFileError; a parse error would otherwise
        // escape it.
        throw PromptFileError("the file is not valid JSON (at byte " + std::to_string(failure.byte) + ")");
    }
    if (!list.is_array()) throw PromptFileError("the file does not hold a list of prompts");
    QList<SavedPrompt> prompts;
    QSet<QString> ids;
    for (std::size_t index = 0; index < list.size(); ++index) {
        const Json& entry = list[index];
        if (!entry.is_object()) throw PromptFileError(entryName(index) + " is not an object");
        // Braces evaluate their items from left to right, so an entry lacking both id and name is
        // reported for its id.
        SavedPrompt prompt{requiredText(entry, "id", index), requiredText(entry, "name", index),
                           requiredText(entry, "body", index), optionalText(entry, "engine", index)};
        if (!prompt.isValid())
            throw PromptFileError(entryName(index) +
                                  " is not a valid prompt (a blank name or body, or an empty engine)");
        // Ids must be unique because save() replaces just the first match, while remove() deletes
        // all of them.
        if (ids.contains(prompt.id))
            throw PromptFileError(entryName(index) + " repeats the id " + prompt.id.toStdString());
        ids.insert(prompt.id);
        prompts.append(std::move(prompt));
    }
    return prompts;
}
