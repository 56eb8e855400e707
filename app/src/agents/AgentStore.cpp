/*
 * Keeps the list of agents in memory and mirrors it to agents.json, with a memory file per agent
 * and the selection and pause flag in the user defaults. Loading happens in the constructor: the
 * file is decoded, long texts are cut, and the selection is restored; a file that can't be read is
 * moved aside or locked against saving. Later changes alter the list, signal it, then write the
 * file whole. Failures are not thrown to callers but collected in text fields behind error(). An
 * empty dataDir_ or a null defaults_ switches off the matching reads and writes.
 */
#include "agents/AgentStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>

#include "agents/AgentJson.h"
#include "agents/WholeFile.h"
#include "foundation/UserDefaults.h"

namespace {

constexpr auto pausedKey = "qv.agents.paused";
constexpr auto selectedKey = "qv.selectedAgent";
// Far above any list of agents within their limits.
constexpr qint64 fileLimit = qint64(64) * 1024 * 1024;

// The app makes UUIDs; anything else that could name a folder outside agents/ is refused.
bool isPlainId(const QString& id) {
    // An empty id would make the path agents//MEMORY.md, a file in the agents folder itself.
    if (id.isEmpty()) return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        // ASCII only. Dots and slashes are not in the set, so "../x" fails at its first character,
        // and so does an accented letter.
        const bool plain =
            (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-';
        if (!plain) return false;
    }
    return true;
}

// The text a new agent's memory file starts with. The prompt tells the engine to append below it.
QString firstMemory(const Agent& agent) {
    return QStringLiteral("# Memory for ") + agent.name +
           QStringLiteral("\n\nDurable facts, preferences and procedures this agent learned. It reads this file at "
                          "the start of every chat and appends to it.\n");
}

}  // namespace

// The path is made absolute so that a later change of working directory doesn't move the data. The
// pause flag is set directly, since setPaused would write the value just read back to the
// defaults.
AgentStore::AgentStore(const QString& dataDir, QObject* parent)
    : QObject(parent), dataDir_(QDir(dataDir).absolutePath()), defaults_(UserDefaults::standard()) {
    paused_ = UserDefaults::boolean(defaults_->value(QLatin1String(pausedKey)), false);
    load();
}

// Leaves dataDir_ empty and defaults_ null, which the methods below test before they touch a file
// or a default.
AgentStore::AgentStore(QObject* parent) : QObject(parent) {}

QString AgentStore::agentsFolder() const { return dataDir_ + QStringLiteral("/agents"); }
QString AgentStore::agentsFile() const { return agentsFolder() + QStringLiteral("/agents.json"); }

void AgentStore::load() {
    QFile file(agentsFile());
    // No file is the normal first start: the list stays empty, there is no error, and a stored
    // selection is left alone.
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) return keepUnreadableFile(file.errorString());
    // Larger than any list of agents within their limits: read whole it would take the memory.
    if (file.size() > fileLimit) {
        // Closed before keepUnreadableFile renames it. The message works out to 64 MiB.
        file.close();
        return keepUnreadableFile(QStringLiteral("the file is larger than %1 MiB").arg(fileLimit / (1024 * 1024)));
    }
    try {
        // The list is assigned only once decode has returned, so a throw leaves it empty, not half
        // filled.
        agents_ = AgentJson::decode(file.readAll());
    } catch (const AgentJsonError& failure) {
        file.close();
        return keepUnreadableFile(QString::fromStdString(failure.what()));
    }
    file.close();
    // Runs before the signal so that listeners first see the cut texts, and before anything saves,
    // while the file on disk still holds the full ones.
    cutLongTexts();
    emit agentsChanged();
    const QString stored = UserDefaults::text(defaults_->value(QLatin1String(selectedKey)), QString());
    const bool known = std::any_of(agents_.cbegin(), agents_.cend(), [&](const Agent& a) { return a.id == stored; });
    // A stored id that no loaded agent has falls back to the first agent, or to none for an empty
    // list. Either way the setter stores the result.
    if (known)
        setSelectedAgentId(stored);
    else
        setSelectedAgentId(agents_.isEmpty() ? std::nullopt : std::optional<QString>(agents_.first().id));
}

// Cuts in memory only and reports what was cut; this function doesn't rewrite agents.json.
void AgentStore::cutLongTexts() {
    QStringList cut;
    for (Agent& agent : agents_)
        for (const QString& field : agent.cutToLimits())
            cut.append(QStringLiteral("the %1 of %2").arg(field, agent.name));
    if (cut.isEmpty()) return;
    // The next save writes the cut texts: the file as it was stays beside it.
    const QString kept = WholeFile::besideName(agentsFile(), QStringLiteral("uncut"));
    // QFile::copy doesn't overwrite an existing file but returns false, and the notice then says
    // that nothing was kept.
    const bool copied = QFile::copy(agentsFile(), kept);
    cutNotice_ = QStringLiteral("agents.json held texts longer than Ormiva keeps, now cut: %1.").arg(cut.join(u", ")) +
                 (copied ? QStringLiteral(" The file as it was is kept as %1.").arg(kept)
                         : QStringLiteral(" The file as it was could not be kept."));
    emit errorChanged();
}

// After a successful move the name is free and the next save starts a new agents.json. If the move
// fails, fileHeld_ makes writeAgentsFile skip for as long as this store lives, so changes then
// stay in memory.
void AgentStore::keepUnreadableFile(const QString& reason) {
    const QString aside = WholeFile::asideName(agentsFile());
    if (QFile::rename(agentsFile(), aside)) {
        keptAs_ = aside;
        loadError_ = QStringLiteral("Could not read agents.json (%1). It was kept as %2.").arg(reason, aside);
    } else {
        fileHeld_ = true;
        loadError_ = QStringLiteral("Could not read agents.json (%1). Nothing will be saved over it.").arg(reason);
    }
    emit errorChanged();
}

// The default is stored before the comparison, so even an unchanged value is written; the signal
// goes out only on a real change. setSelectedAgentId works the same way.
void AgentStore::setPaused(bool paused) {
    if (defaults_) UserDefaults::store(*defaults_, QLatin1String(pausedKey), paused);
    if (paused_ == paused) return;
    paused_ = paused;
    emit pausedChanged();
}

void AgentStore::setSelectedAgentId(const std::optional<QString>& id) {
    // An invalid QVariant stands for no selection.
    if (defaults_) UserDefaults::store(*defaults_, QLatin1String(selectedKey), id ? QVariant(*id) : QVariant());
    if (selectedAgentId_ == id) return;
    selectedAgentId_ = id;
    emit selectedAgentIdChanged();
}

// The list changes and is announced before the selection moves, so whoever reacts to the new
// selected id can already find its agent.
void AgentStore::add(const Agent& given) {
    Agent agent = given;
    agent.cutToLimits();
    agents_.append(agent);
    emit agentsChanged();
    setSelectedAgentId(agent.id);
    // Both writes are tried even if the first fails. Their failures are published together because
    // publishing replaces the previous error: one call per write would let the second wipe out the
    // first.
    QStringList failures;
    if (const std::optional<QString> failure = writeFirstMemory(agent)) failures << *failure;
    if (const std::optional<QString> failure = writeAgentsFile()) failures << *failure;
    publishSaveFailures(failures);
}

void AgentStore::update(const Agent& agent) {
    const auto found = std::find_if(agents_.begin(), agents_.end(), [&](const Agent& a) { return a.id == agent.id; });
    // An unknown id ends here with no signal and no write, so an edit that arrives after a removal
    // doesn't bring the agent back.
    if (found == agents_.end()) return;
    *found = agent;
    found->cutToLimits();
    emit agentsChanged();
    save();
}

void AgentStore::remove(const QString& id) {
    // An id that isn't in the list removes nothing, yet the signal and the save still follow.
    agents_.removeIf([&](const Agent& agent) { return agent.id == id; });
    emit agentsChanged();
    // The selection moves after the removal, so the first agent is picked from those left; with
    // none left it becomes none.
    if (selectedAgentId_ == id)
        setSelectedAgentId(agents_.isEmpty() ? std::nullopt : std::optional<QString>(agents_.first().id));
    save();
}

void AgentStore::save() {
    const std::optional<QString> failure = writeAgentsFile();
    publishSaveFailures(failure ? QStringList{*failure} : QStringList());
}

std::optional<QString> AgentStore::writeAgentsFile() {
    // None here means no failure, not that a file was written: a store without a folder or with a
    // held file skips quietly.
    if (dataDir_.isEmpty() || fileHeld_) return std::nullopt;
    if (const std::optional<QString> failure = WholeFile::write(agentsFile(), AgentJson::encode(agents_)))
        return QStringLiteral("Could not save agents.json: ") + *failure;
    return std::nullopt;
}

std::optional<QString> AgentStore::writeFirstMemory(const Agent& agent) {
    if (dataDir_.isEmpty()) return std::nullopt;
    const QString failurePrefix = QStringLiteral("Could not save the memory file of %1: ").arg(agent.name);
    const std::optional<QString> path = memoryPath(agent);
    // The failure is only reported; add has already put the agent in the list and keeps it there.
    if (!path) return failurePrefix + QStringLiteral("Invalid agent id");
    // Whatever stands there already (also a link) is the agent's memory and stays.
    const QFileInfo existing(*path);
    // exists() follows links and says no for one whose target is gone, so the link itself is
    // tested too.
    if (existing.exists() || existing.isSymLink()) return std::nullopt;
    if (const std::optional<QString> failure = WholeFile::write(*path, firstMemory(agent).toUtf8()))
        return failurePrefix + *failure;
    return std::nullopt;
}

// An empty list joins to an empty string, which clears the last error after a good save. An
// unchanged text sends no signal, so repeated identical failures are announced once.
void AgentStore::publishSaveFailures(const QStringList& failures) {
    const QString error = failures.join(QLatin1Char('\n'));
    if (saveError_ == error) return;
    saveError_ = error;
    emit errorChanged();
}

// The id "ab-1" gives agents/ab-1/MEMORY.md under the data directory. The id is checked on each
// call, as a loaded agents.json may hold any string.
std::optional<QString> AgentStore::memoryPath(const Agent& agent) const {
    if (dataDir_.isEmpty() || !isPlainId(agent.id)) return std::nullopt;
    return agentsFolder() + QLatin1Char('/') + agent.id + QStringLiteral("/MEMORY.md");
}

std::optional<QString> AgentStore::readMemory(const Agent& agent, QString& failure) const {
    const std::optional<QString> path = memoryPath(agent);
    // An empty text, not none: callers such as AgentMemoryDocument::reload treat none as a
    // failure.
    if (!path || !QFileInfo::exists(*path)) return QString();
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        failure = file.errorString();
        return std::nullopt;
    }
    // Stateless makes a character cut off at the end of the file an error instead of input
    // awaiting more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding is lazy and runs on conversion to QString; with auto here, hasError() below would
    // be asked before anything was decoded.
    const QString text = decoder.decode(file.readAll());
    if (decoder.hasError()) {
        failure = QStringLiteral("The file is not valid UTF-8.");
        return std::nullopt;
    }
    return text;
}

QString AgentStore::memory(const Agent& agent) const {
    QString failure;
    return readMemory(agent, failure).value_or(QString());
}

std::optional<QString> AgentStore::setMemory(const Agent& agent, const QString& text) {
    const std::optional<QString> path = memoryPath(agent);
    if (!path) return QStringLiteral("Invalid agent id");
    return WholeFile::write(*path, text.toUtf8());
}

// Joins the parts with newlines, the empty strings giving blank lines. A memory that can't be read
// leaves the memory block empty, and the prompt is still built.
QString AgentStore::systemPrompt(const Agent& agent) const {
    QStringList lines{QStringLiteral("You are \"") + agent.name + QStringLiteral("\", a named agent in Ormiva."),
                      QString(), QStringLiteral("Brief:"), agent.brief, QString()};
    // An agent whose id names no folder has no memory file to point the engine at.
    if (const std::optional<QString> path = memoryPath(agent)) {
        lines << QStringLiteral("Memory file: ") + *path
              << QStringLiteral("Its current contents are below; you do not need to read the file again. When you "
                                "learn something that should survive this chat (a preference, a fact about the "
                                "project, a procedure that worked), append a short bullet to that file. Keep it "
                                "concise.")
              << QString();
    }
    lines << QStringLiteral("<memory>") << memory(agent).trimmed() << QStringLiteral("</memory>");
    return lines.join(QLatin1Char('\n'));
}

std::optional<QString> AgentStore::systemPrompt(const QString& agentId) const {
    // Calls the virtual agents() so that a subclass's own list is searched. The copy is kept
    // because the list comes by value: begin and end from two calls would belong to different
    // lists.
    const QList<Agent> kept = agents();
    const auto found = std::find_if(kept.cbegin(), kept.cend(), [&](const Agent& a) { return a.id == agentId; });
    return found == kept.cend() ? std::nullopt : std::optional<QString>(systemPrompt(*found));
}
