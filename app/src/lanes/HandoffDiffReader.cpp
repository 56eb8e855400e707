#include "lanes/HandoffDiffReader.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <memory>
#include <optional>
#include <unistd.h>

#include "lanes/GitProcess.h"
#include "lanes/HandoffText.h"

namespace {

using Handoff::DiffLines;
using Handoff::DiffSection;

// One path of `git status --porcelain=v1 -z`, as the core's change list names it.
struct Entry {
    QByteArray code;
    QByteArray path;
    std::optional<QByteArray> original;

    bool untracked() const { return code == "??"; }
};

struct Counts {
    std::uint32_t additions = 0;
    std::uint32_t deletions = 0;
};

const QStringList plainPaths{QStringLiteral("-c"), QStringLiteral("core.quotePath=false")};

QList<Entry> parseStatus(const QByteArray& porcelain) {
    QList<Entry> entries;
    const QList<QByteArray> fields = porcelain.split('\0');
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QByteArray& field = fields[i];
        if (field.size() < 4) continue;
        Entry entry{field.first(2).trimmed(), field.sliced(3), std::nullopt};
        const bool moved = field[0] == 'R' || field[0] == 'C' || field[1] == 'R' || field[1] == 'C';
        if (moved && i + 1 < fields.size()) entry.original = fields[++i];
        entries.append(entry);
    }
    return entries;
}

// "?" untracked, "A" added, "R" renamed, "D" deleted, "M" for every other code.
QString statusLetter(const QByteArray& code) {
    if (code == "??") return QStringLiteral("?");
    if (code.startsWith('A')) return QStringLiteral("A");
    if (code.startsWith('R')) return QStringLiteral("R");
    if (code.startsWith('D') || code.endsWith('D')) return QStringLiteral("D");
    return QStringLiteral("M");
}

// A path with its prefix as git writes it in a diff: quoted, with C escapes, only when it holds
// a control character, a double quote or a backslash (other bytes pass with quotePath off).
QByteArray diffPath(const QByteArray& prefix, const QByteArray& path) {
    const QByteArray name = prefix + path;
    const auto special = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f || c == '"' || c == '\\';
    };
    if (std::none_of(name.begin(), name.end(), special)) return name;
    QByteArray quoted = "\"";
    for (const char c : name) {
        switch (c) {
            case '\a': quoted += "\\a"; break;
            case '\b': quoted += "\\b"; break;
            case '\t': quoted += "\\t"; break;
            case '\n': quoted += "\\n"; break;
            case '\v': quoted += "\\v"; break;
            case '\f': quoted += "\\f"; break;
            case '\r': quoted += "\\r"; break;
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            default:
                if (special(c))
                    quoted += '\\' + QByteArray::number(static_cast<unsigned char>(c), 8).rightJustified(3, '0');
                else
                    quoted += c;
        }
    }
    return quoted + '"';
}

QByteArray diffHeader(const QByteArray& from, const QByteArray& to) {
    return "diff --git " + diffPath("a/", from) + ' ' + diffPath("b/", to);
}

// `git diff --numstat -z`: "added TAB deleted TAB path", a rename's two paths in the fields
// after it; a binary file counts "-".
QHash<QByteArray, Counts> parseNumstat(const QByteArray& numstat) {
    QHash<QByteArray, Counts> counts;
    const QList<QByteArray> fields = numstat.split('\0');
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QByteArray& field = fields[i];
        const qsizetype first = field.indexOf('\t');
        const qsizetype second = first < 0 ? -1 : field.indexOf('\t', first + 1);
        if (second < 0) continue;
        QByteArray path = field.sliced(second + 1);
        if (path.isEmpty() && i + 2 < fields.size()) {
            path = fields[i + 2];
            i += 2;
        }
        counts.insert(path, Counts{field.first(first).toUInt(), field.sliced(first + 1, second - first - 1).toUInt()});
    }
    return counts;
}

// A file git does not track yet, as `git diff --no-index /dev/null <path>` shows it: every
// line an addition. A binary file (a zero byte in its first 8,000) shows no lines, and a
// folder (a repository of its own) nothing at all.
class NewFile {
public:
    NewFile(const QString& top, const QByteArray& path) : path_(path) {
        const QString absolute = top + QLatin1Char('/') + QString::fromUtf8(path);
        const QFileInfo info(absolute);
        if (info.isSymLink()) {
            mode_ = "120000";
            QByteArray target(4096, '\0');
            const ssize_t length = ::readlink(QFile::encodeName(absolute).constData(), target.data(), target.size());
            if (length < 0) return;
            target.truncate(length);
            source_ = std::make_unique<QByteArray>(target);
        } else if (info.isFile()) {
            mode_ = info.permissions().testFlag(QFileDevice::ExeOwner) ? "100755" : "100644";
            auto file = std::make_unique<QFile>(absolute);
            if (!file->open(QIODevice::ReadOnly)) return;
            file_ = std::move(file);
        }
    }

    // The line count alone, for the summary.
    std::uint32_t additions() {
        read(nullptr);
        return binary_ ? 0 : lines_;
    }

    // The whole diff.
    DiffLines diff() {
        DiffLines diff;
        if (mode_.isEmpty() || (!file_ && !source_)) return diff;
        QList<QByteArray> content;
        const QByteArray hash = read(&content);
        const QByteArray to = diffPath("b/", path_);
        diff.appendUtf8(diffHeader(path_, path_));
        diff.appendUtf8("new file mode " + mode_);
        diff.appendUtf8("index 0000000.." + hash);
        if (binary_) {
            diff.appendUtf8("Binary files /dev/null and " + to + " differ");
            return diff;
        }
        if (lines_ == 0) return diff;
        diff.appendUtf8("--- /dev/null");
        // git ends the name with a tab when it holds a space, so the line's end is plain.
        diff.appendUtf8("+++ " + to + (path_.contains(' ') ? "\t" : ""));
        diff.appendUtf8(lines_ == 1 ? QByteArray("@@ -0,0 +1 @@") : "@@ -0,0 +1," + QByteArray::number(lines_) + " @@");
        for (const QByteArray& line : std::as_const(content)) diff.appendUtf8('+' + line);
        // Lines past those a section can show are only counted.
        for (std::uint32_t i = std::uint32_t(content.size()); i < lines_; ++i) diff.appendUtf8("+");
        if (!endsWithLineFeed_) diff.appendUtf8("\\ No newline at end of file");
        return diff;
    }

private:
    // Reads the content from its start: counts its lines, tells a binary one, keeps its first
    // lines when asked, and answers git's short object id of it.
    QByteArray read(QList<QByteArray>* head) {
        constexpr qsizetype binaryProbe = 8000;
        constexpr qsizetype keptLines = 201;
        // A longer line never fits a section: what follows it is only counted.
        constexpr qsizetype longestLine = 1 << 20;
        lines_ = 0;
        binary_ = false;
        endsWithLineFeed_ = true;
        bool keeping = head != nullptr;
        QCryptographicHash sha(QCryptographicHash::Sha1);
        QByteArray pending;
        qsizetype seen = 0;
        const auto take = [&](const QByteArray& chunk) {
            if (seen < binaryProbe && chunk.first(std::min(chunk.size(), binaryProbe - seen)).contains('\0'))
                binary_ = true;
            seen += chunk.size();
            sha.addData(chunk);
            lines_ += std::uint32_t(chunk.count('\n'));
            if (!chunk.isEmpty()) endsWithLineFeed_ = chunk.endsWith('\n');
            if (!keeping) return;
            pending += chunk;
            qsizetype start = 0;
            for (qsizetype end; keeping && (end = pending.indexOf('\n', start)) >= 0; start = end + 1) {
                head->append(pending.sliced(start, std::min(end - start, longestLine)));
                keeping = head->size() < keptLines;
            }
            pending.remove(0, start);
            if (keeping && pending.size() > longestLine) {
                head->append(pending.first(longestLine));
                keeping = false;
            }
            if (!keeping) pending.clear();
        };
        if (source_) {
            sha.addData("blob " + QByteArray::number(source_->size()) + '\0');
            take(*source_);
        } else if (file_) {
            file_->seek(0);
            sha.addData("blob " + QByteArray::number(file_->size()) + '\0');
            while (!file_->atEnd()) {
                const QByteArray chunk = file_->read(1 << 16);
                if (chunk.isEmpty()) break;
                take(chunk);
            }
        }
        if (!endsWithLineFeed_) {
            ++lines_;
            if (keeping) head->append(pending);
        }
        return sha.result().toHex().first(7);
    }

    QByteArray path_;
    QByteArray mode_;
    std::unique_ptr<QFile> file_;
    std::unique_ptr<QByteArray> source_;
    std::uint32_t lines_ = 0;
    bool binary_ = false;
    bool endsWithLineFeed_ = true;
};

// The diffs of the tracked files from one `git diff`, read only as far as the section asks.
// git writes the files in the order its status lists them, so once a later file's diff has
// begun, an earlier one is complete, or has none.
class TrackedDiffs {
public:
    TrackedDiffs(const QString& top, const QList<Entry>& entries) : top_(top) {
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries[i].untracked()) continue;
            headers_.insert(diffHeader(entries[i].original.value_or(entries[i].path), entries[i].path), i);
            targets_.insert(diffPath("b/", entries[i].path), i);
        }
    }

    DiffLines take(qsizetype index) {
        if (!stream_)
            stream_ = std::make_unique<GitStream>(
                top_, plainPaths + QStringList{QStringLiteral("diff"), QStringLiteral("-M"), QStringLiteral("HEAD")});
        while (!ended_ && (diffs_.contains(index) ? current_ == index : current_ < index)) ended_ = !readLine();
        return diffs_.take(index);
    }

private:
    bool readLine() {
        const std::optional<QByteArray> line = stream_->nextLine();
        if (!line) return false;
        if (line->startsWith("diff --git ")) current_ = entryOf(*line);
        if (current_ >= 0) diffs_[current_].appendUtf8(*line);
        return true;
    }

    // The file a diff header names; a rename git found beyond those status lists goes to its
    // new path.
    qsizetype entryOf(const QByteArray& header) const {
        if (const auto found = headers_.constFind(header); found != headers_.cend()) return *found;
        for (qsizetype at = header.indexOf(" b/"); at >= 0; at = header.indexOf(" b/", at + 1))
            if (const auto found = targets_.constFind(header.sliced(at + 1)); found != targets_.cend()) return *found;
        for (qsizetype at = header.indexOf(" \"b/"); at >= 0; at = header.indexOf(" \"b/", at + 1))
            if (const auto found = targets_.constFind(header.sliced(at + 1)); found != targets_.cend()) return *found;
        return -1;
    }

    QString top_;
    QHash<QByteArray, qsizetype> headers_;
    QHash<QByteArray, qsizetype> targets_;
    std::unique_ptr<GitStream> stream_;
    QHash<qsizetype, DiffLines> diffs_;
    // The file whose diff the lines being read belong to; -1 before the first or for none.
    qsizetype current_ = -1;
    bool ended_ = false;
};

QString topFolder(const QString& folder) {
    const GitRun top = runGit(folder, {QStringLiteral("rev-parse"), QStringLiteral("--show-toplevel")});
    return top.succeeded() ? QString::fromUtf8(top.output).trimmed() : folder;
}

}  // namespace

namespace Handoff {

QString readDiffSection(const QString& folder) {
    const GitRun status = runGit(folder, {QStringLiteral("status"), QStringLiteral("--porcelain=v1"),
                                          QStringLiteral("--untracked-files=all"), QStringLiteral("-z")});
    if (!status.succeeded()) throw DiffReadError{status.error};
    const QList<Entry> entries = parseStatus(status.output);
    if (entries.isEmpty()) return diffSection({}, folder);

    // Status paths are relative to the top folder, so the diffs are read there.
    const QString top = topFolder(folder);
    // Without a first commit there is nothing to compare tracked files with.
    const GitRun numstat =
        runGit(top, plainPaths + QStringList{QStringLiteral("diff"), QStringLiteral("-M"), QStringLiteral("--numstat"),
                                             QStringLiteral("-z"), QStringLiteral("HEAD")});
    const QHash<QByteArray, Counts> counts =
        numstat.succeeded() ? parseNumstat(numstat.output) : QHash<QByteArray, Counts>();
    QList<ChangedFile> files;
    files.reserve(entries.size());
    for (const Entry& entry : entries) {
        ChangedFile file;
        file.path = QString::fromUtf8(entry.path);
        file.status = statusLetter(entry.code);
        if (entry.untracked()) {
            file.additions = NewFile(top, entry.path).additions();
        } else {
            const Counts counted = counts.value(entry.path);
            file.additions = counted.additions;
            file.deletions = counted.deletions;
        }
        files.append(file);
    }

    DiffSection section(files, folder);
    TrackedDiffs tracked(top, entries);
    while (section.wantsNext()) {
        const Entry& entry = entries[section.next()];
        if (entry.untracked())
            section.add(NewFile(top, entry.path).diff());
        else
            section.add(numstat.succeeded() ? tracked.take(section.next()) : DiffLines());
    }
    return section.text();
}

}  // namespace Handoff
