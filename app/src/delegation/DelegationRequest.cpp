// Reading and checking a delegation request: the block body, the request on its own, and its
// owned paths against the repository on disk.
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <glob.h>

#include "chatstate/DelegationBlock.h"
#include "delegation/Delegation.h"
#include "delegation/DelegationCoding.h"
#include "foundation/OutsideJson.h"

namespace {

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

// The path with symbolic links resolved where it exists, and "." and ".." removed; a part
// that does not exist yet is kept as written below its deepest existing folder.
QString resolved(const QString& path) {
    // Walks up from the whole path until something exists, collecting the missing tail. If only
    // /repo/src exists, /repo/src/new/a.cpp splits into /repo/src and /new/a.cpp; links are
    // resolved in the first part and the tail is put back.
    QString existing = QDir::cleanPath(path);
    QString rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0) return QDir::cleanPath(path);
        rest = existing.sliced(slash) + rest;
        existing = existing.first(slash);
    }
    // An empty `existing` means the walk passed the top folder, so the root itself is resolved.
    const QString canonical = QFileInfo(existing.isEmpty() ? QStringLiteral("/") : existing).canonicalFilePath();
    return QDir::cleanPath(canonical + rest);
}

bool inside(const QString& path, const QString& root) {
    // The added slash keeps /repo-old from counting as inside /repo; the root folder already ends
    // with one.
    return path == root || path.startsWith(root == QLatin1String("/") ? root : root + QLatin1Char('/'));
}

}  // namespace

// A block of another kind, empty JSON, a decoding exception and a blank goal all give nullopt. The
// other fields are not judged here; errorText() does that with a message for each.
std::optional<Delegation::Request> Delegation::Request::parse(const QString& text) {
    const std::optional<DelegationBlock::ProtocolBlock> block = DelegationBlock::protocolBlock(text);
    if (!block || block->kind != QLatin1String("qv-delegation")) return std::nullopt;
    const QByteArray cleaned = DelegationBlock::cleanJSON(block->json);
    if (cleaned.isEmpty()) return std::nullopt;
    try {
        DelegationRequest request =
            DelegationCoding::decodeRequest(OutsideJson::parse<nlohmann::ordered_json>(cleaned));
        if (isBlank(request.goal)) return std::nullopt;
        return request;
    } catch (const std::exception&) { return std::nullopt; }
}

bool Delegation::Request::relativePath(const QString& path) {
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('~'))) return false;
    if (path.contains(QLatin1Char('\\')) || path.contains(QLatin1Char(':')) || path.contains(QStringLiteral("..")))
        return false;
    for (const QChar c : {u'{', u'}', u'$', u'`', u'~'})
        if (path.contains(c)) return false;
    if (path.trimmed() != path) return false;
    // Format characters include invisible ones such as zero-width joiners, which would make two
    // different paths look the same.
    for (const QChar c : path)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) return false;
    return true;
}

// Returns the first problem found, in a fixed order, so the user sees one message at a time.
std::optional<QString> Delegation::Request::errorText() const {
    if (!Delegation::engineNames.contains(worker))
        return QStringLiteral("Unknown worker engine: ") + worker + QLatin1Char('.');
    if (reviewer != QLatin1String("self") && !Delegation::engineNames.contains(reviewer))
        return QStringLiteral("Unknown reviewer engine: ") + reviewer + QLatin1Char('.');
    if (isBlank(title)) return QStringLiteral("A delegation title is required.");
    if (isBlank(goal)) return QStringLiteral("A delegation goal is required.");
    // all_of is true for an empty list, so emptiness needs its own test. The verify list below may
    // be empty, as any_of is then false.
    if (ownedPaths.isEmpty() || !std::all_of(ownedPaths.begin(), ownedPaths.end(), relativePath))
        return QStringLiteral("Owned paths must be nonempty, relative and inside the workspace.");
    if (std::any_of(verify.begin(), verify.end(), isBlank))
        return QStringLiteral("Verification commands must not be blank.");
    if (maxRounds < 1 || maxRounds > 4) return QStringLiteral("max_rounds must be between 1 and 4.");
    return std::nullopt;
}

// Checks each path twice: its literal folder part, which may not exist yet, and then every
// existing file its pattern matches. The second check finds a link below the folder that leads
// outside, which the first cannot see.
std::optional<QString> Delegation::Request::pathError(const QString& root) const {
    // The root is resolved as well; otherwise a workspace reached through a link would never match
    // the resolved paths.
    const QString base = resolved(root);
    for (const QString& path : ownedPaths) {
        if (!relativePath(path)) return QStringLiteral("Owned paths must be relative and inside the workspace.");
        const QString escapes = QStringLiteral("Owned path escapes the workspace: ") + path + QLatin1Char('.');
        const QString literal = Delegation::prefix(path);
        if (!inside(resolved(base + QLatin1Char('/') + literal), base)) return escapes;
        const QByteArray pattern = (base + QLatin1Char('/') + path).toLocal8Bit();
        glob_t matches{};
        const int result = ::glob(pattern.constData(), GLOB_NOSORT, nullptr, &matches);
        // No match is fine, since an owned file may not have been created yet; other glob failures
        // refuse the path.
        if (result != 0 && result != GLOB_NOMATCH) {
            ::globfree(&matches);
            return QStringLiteral("Cannot validate owned path: ") + path + QLatin1Char('.');
        }
        bool escaped = false;
        // The result is collected instead of returned from the loop, so the glob memory is freed
        // on both outcomes.
        for (std::size_t index = 0; result == 0 && index < matches.gl_pathc; ++index)
            escaped = escaped || !inside(resolved(QString::fromLocal8Bit(matches.gl_pathv[index])), base);
        ::globfree(&matches);
        if (escaped) return escapes;
    }
    return std::nullopt;
}

QString Delegation::prefix(const QString& path) {
    QString text = path;
    while (text.startsWith(QLatin1Char(' ')) || text.startsWith(QLatin1Char('\t'))) text.remove(0, 1);
    while (text.endsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char('\t'))) text.chop(1);
    qsizetype wildcard = -1;
    for (qsizetype at = 0; at < text.size() && wildcard < 0; ++at)
        if (text[at] == u'*' || text[at] == u'?' || text[at] == u'[' || text[at] == u'{') wildcard = at;
    QString candidate = text;
    if (wildcard >= 0) {
        candidate = text.first(wildcard);
        if (wildcard == 0 || text[wildcard - 1] != u'/') {
            const qsizetype slash = candidate.lastIndexOf(QLatin1Char('/'));
            candidate = slash < 0 ? QString() : candidate.first(slash);
        }
    }
    while (candidate.startsWith(QStringLiteral("./"))) candidate.remove(0, 2);
    while (candidate.endsWith(QLatin1Char('/'))) candidate.chop(1);
    return candidate;
}

// Each marker adds its command at most once, however many folders hold it, and the commands follow
// the order of the markers, not of the folders.
QStringList Delegation::defaultVerification(const QStringList& folders) {
    const std::pair<const char*, const char*> markers[] = {
        {"package.json", "bun run typecheck"}, {"Cargo.toml", "cargo test"}, {"Package.swift", "swift build"}};
    QStringList commands;
    for (const auto& [marker, command] : markers)
        if (std::any_of(folders.begin(), folders.end(), [&](const QString& folder) {
                return QFileInfo::exists(QDir(folder).filePath(QLatin1String(marker)));
            }))
            commands.append(QLatin1String(command));
    return commands;
}

QStringList Delegation::paths(const QString& text) {
    static const QList<QChar> breaks = {u'\n', u'\v', u'\f', u'\r', QChar(0x85), QChar(0x2028), QChar(0x2029)};
    QStringList entries;
    QString piece;
    const auto take = [&] {
        qsizetype first = 0;
        qsizetype last = piece.size();
        while (first < last && (piece[first] == u' ' || piece[first] == u'\t')) ++first;
        while (last > first && (piece[last - 1] == u' ' || piece[last - 1] == u'\t')) --last;
        const QString entry = piece.sliced(first, last - first);
        // Blank lines and lines starting with # are dropped, so the empty piece between \r and \n
        // does no harm.
        if (!entry.isEmpty() && !entry.startsWith(QLatin1Char('#'))) entries.append(entry);
        piece.clear();
    };
    for (const QChar c : text) {
        if (breaks.contains(c))
            take();
        else
            piece.append(c);
    }
    // The last line may have no line break after it.
    take();
    return entries;
}

QList<std::pair<QString, QString>> Delegation::overlaps(const QStringList& mine, const QStringList& theirs) {
    const auto within = [](const QString& inner, const QString& outer) {
        return inner == outer || inner.startsWith(outer + QLatin1Char('/'));
    };
    QList<std::pair<QString, QString>> pairs;
    for (const QString& path : mine) {
        const QString own = prefix(path);
        if (own.isEmpty()) continue;
        for (const QString& other : theirs) {
            const QString their = prefix(other);
            if (!their.isEmpty() && (within(own, their) || within(their, own))) pairs.append({path, other});
        }
    }
    return pairs;
}
