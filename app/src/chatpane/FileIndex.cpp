/*
 * Lists a folder's files once on a pool thread, then ranks the stored paths against typed text.
 * ensureBuilt starts the walk, which collects into a local list without holding the lock; the
 * finished list goes into paths_ under lock_ together with the two flags. match copies the list
 * under the same lock and scores it outside, so typing and a finishing walk hold each other up
 * only briefly. Scoring is one template run over two readings of text, plain ASCII units or
 * graphemes.
 */
#include "chatpane/FileIndex.h"

#include <QThreadPool>

#include <algorithm>
#include <deque>

#include "chatpane/ConfinedFolder.h"
#include "foundation/Graphemes.h"

namespace {

// Deeper folders than this are not walked; the breadth-first cap reaches them rarely anyway.
constexpr int kMaxDepth = 32;

// The ignored names are checked first; after that a name starting with a dot is dropped, file or
// folder alike, unless it is one of the three listed here.
bool walked(const QString& name) {
    if (FileIndex::ignored().contains(name)) return false;
    if (!name.startsWith(QLatin1Char('.'))) return true;
    return name == QLatin1String(".env") || name == QLatin1String(".claude") || name == QLatin1String(".github");
}

bool isAscii(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar unit) { return unit.unicode() < 0x80; });
}

// Plain ASCII text read unit by unit, lower-cased on the fly: most paths are ASCII, and
// scoring runs for every path at every keystroke, so it copies nothing.
struct AsciiCharacters {
    QStringView text;
    qsizetype size() const { return text.size(); }
    char16_t lowered(qsizetype index) const {
        const char16_t unit = text[index].unicode();
        return unit >= u'A' && unit <= u'Z' ? char16_t(unit + (u'a' - u'A')) : unit;
    }
    bool same(qsizetype index, const AsciiCharacters& other, qsizetype otherIndex) const {
        return lowered(index) == other.lowered(otherIndex);
    }
    bool is(qsizetype index, char16_t unit) const { return text[index] == unit; }
};

// Any text as user-perceived characters; the caller lower-cases it first.
struct TextCharacters {
    const Graphemes& characters;
    qsizetype size() const { return characters.size(); }
    bool same(qsizetype index, const TextCharacters& other, qsizetype otherIndex) const {
        return characters.at(index) == other.characters.at(otherIndex);
    }
    bool is(qsizetype index, char16_t unit) const { return characters.is(index, unit); }
};

// Matches greedily: each query character takes its first occurrence after the previous match. For
// query "fi" and path "src/file.cpp" the name starts at 4; "f" earns 1, plus 4 for lying in the
// file name, plus 3 for following "/", so 8; "i" earns 4 for directly following a match plus 4 for
// the name, so 8 more. The stored length 12 costs 12 / 8 = 1, which gives 15.
template <class Characters>
std::optional<int> scoreOf(const Characters& query, const Characters& path, qsizetype storedLength) {
    qsizetype nameStart = 0;
    for (qsizetype j = path.size() - 1; j >= 0; --j) {
        if (path.is(j, u'/')) {
            nameStart = j + 1;
            break;
        }
    }
    int total = 0;
    qsizetype next = 0;
    // Must not be -1: at j == 0 the test `previous == j - 1` would then hold and reward a run that
    // has no earlier match.
    qsizetype previous = -2;
    for (qsizetype j = 0; j < path.size() && next < query.size(); ++j) {
        if (!path.same(j, query, next)) continue;
        total += previous == j - 1 ? 4 : 1;
        if (j >= nameStart) total += 4;
        if (j == 0 || path.is(j - 1, u'/') || path.is(j - 1, u'_') || path.is(j - 1, u'-') || path.is(j - 1, u'.'))
            total += 3;
        previous = j;
        ++next;
    }
    if (next < query.size()) return std::nullopt;
    // One point off for each full eight characters, so the shorter of two equally good paths tends
    // to win. The result may be negative and is still a match; only nullopt means no match.
    return total - int(storedLength / 8);
}

}  // namespace

const QSet<QString>& FileIndex::ignored() {
    static const QSet<QString> names = {
        QStringLiteral(".git"),        QStringLiteral("node_modules"), QStringLiteral(".qv"),
        QStringLiteral("target"),      QStringLiteral(".build"),       QStringLiteral("dist"),
        QStringLiteral(".next"),       QStringLiteral(".turbo"),       QStringLiteral("__pycache__"),
        QStringLiteral(".venv"),       QStringLiteral("venv"),         QStringLiteral(".cache"),
        QStringLiteral("DerivedData"),
    };
    return names;
}

FileIndex::FileIndex(QString root) : root_(std::move(root)) {}

void FileIndex::ensureBuilt(std::function<void()> completion) {
    {
        // A unique_lock, so that it can be released before `completion` runs: a completion that
        // calls match takes this same non-recursive mutex and would deadlock.
        std::unique_lock guard(lock_);
        if (built_) {
            guard.unlock();
            if (completion) completion();
            return;
        }
        if (building_) return;
        building_ = true;
    }
    // The task itself holds only a weak reference and its own copy of the root, because the index
    // may be gone before the walk ends. The result is then thrown away, unless the completion
    // holds the index and so keeps it alive.
    QThreadPool::globalInstance()->start([weak = weak_from_this(), root = root_, completion = std::move(completion)] {
        QStringList paths = walk(root);
        const std::shared_ptr<FileIndex> index = weak.lock();
        if (!index) return;
        {
            const std::lock_guard guard(index->lock_);
            index->paths_ = std::move(paths);
            index->built_ = true;
            index->building_ = false;
        }
        if (completion) completion();
    });
}

QStringList FileIndex::walk(const QString& root) {
    struct Folder {
        QString relative;
        QString path;
        int depth;
    };
    QStringList found;
    ConfinedFolder tree(root);
    if (tree.root().isEmpty()) return found;
    tree.enter(tree.root());
    std::deque<Folder> queue{{QString(), tree.root(), 0}};
    // The cap is tested between folders, so a folder once started is listed to its end and the
    // result can exceed fileCap: with 39,999 files found, a next folder of 10 files brings it to
    // 40,009.
    while (found.size() < fileCap && !queue.empty()) {
        const Folder folder = std::move(queue.front());
        queue.pop_front();
        const std::optional<QList<ConfinedFolder::Entry>> entries = tree.list(folder.path, walked);
        if (!entries) continue;
        for (const ConfinedFolder::Entry& entry : *entries) {
            const QString relative =
                folder.relative.isEmpty() ? entry.name : folder.relative + QLatin1Char('/') + entry.name;
            if (entry.kind != ConfinedFolder::Entry::Kind::folder)
                found.append(relative);
            else if (folder.depth < kMaxDepth && tree.enter(entry.path))
                queue.push_back({relative, entry.path, folder.depth + 1});
        }
    }
    return found;
}

std::optional<int> FileIndex::score(const QString& lowerQuery, const QString& path) {
    // Both texts must be ASCII for the unit-by-unit reading; one other character in either sends
    // both through graphemes, so that positions and lengths are counted the same way on both
    // sides.
    if (isAscii(lowerQuery) && isAscii(path))
        return scoreOf(AsciiCharacters{lowerQuery}, AsciiCharacters{path}, path.size());
    const QString lowerPath = path.toLower();
    const Graphemes query(lowerQuery);
    const Graphemes characters(lowerPath);
    return scoreOf(TextCharacters{query}, TextCharacters{characters}, Graphemes(path).size());
}

QStringList FileIndex::match(const QString& query, qsizetype limit) const {
    QStringList paths;
    {
        const std::lock_guard guard(lock_);
        paths = paths_;
    }
    const QString lowerQuery = query.toLower();
    // With nothing to match, scores would reflect path length alone; the first paths in walk order
    // are returned instead.
    if (lowerQuery.isEmpty()) return paths.mid(0, limit);

    std::vector<std::pair<int, qsizetype>> scored;
    for (qsizetype i = 0; i < paths.size(); ++i)
        if (const std::optional<int> value = score(lowerQuery, paths[i])) scored.emplace_back(*value, i);
    // Stability keeps equal scores in walk order, so files nearer the root come before deeper
    // ones.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    QStringList best;
    for (qsizetype i = 0; i < qsizetype(scored.size()) && i < limit; ++i) best.append(paths[scored[size_t(i)].second]);
    return best;
}
