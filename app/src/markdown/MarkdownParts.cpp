#include "markdown/MarkdownParts.h"

#include <algorithm>
#include <optional>

#include "foundation/Graphemes.h"
#include "markdown/MarkdownBlockModel.h"
#include "markdown/MarkdownBlocks.h"
#include "markdown/ParagraphHeight.h"

namespace {

// What opens a table's rows and a code block's lines is what the block parser reads as such.
bool opensRows(QStringView line) { return trimmedCharacters(line).startsWith(u'|'); }

// Where a line longer than a part is cut: after the last space before `size`, else at `size`,
// never between the two halves of a surrogate pair.
qsizetype lineCut(QStringView line, qsizetype size) {
    const qsizetype space = line.first(size).lastIndexOf(u' ');
    if (space >= size / 2) return space + 1;
    return line[size - 1].isHighSurrogate() ? size - 1 : size;
}

}  // namespace

MarkdownParts::MarkdownParts(QObject* parent) : QAbstractListModel(parent) {}

qreal MarkdownParts::estimatedHeight(const QString& part, const QFont& font, qreal width) {
    return ParagraphHeight::estimate(part, font, MarkdownBlockModel::comfortableLineSpacing(font), width);
}

void MarkdownParts::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    const QStringList parts = split(text);
    const qsizetype common = std::min(parts.size(), parts_.size());
    qsizetype first = 0;
    while (first < common && parts[first] == parts_[first]) ++first;
    for (qsizetype row = first; row < common; ++row) parts_[row] = parts[row];
    if (first < common) emit dataChanged(index(int(first)), index(int(common - 1)), {TextRole});
    if (parts.size() > parts_.size()) {
        beginInsertRows({}, int(parts_.size()), int(parts.size() - 1));
        parts_ = parts;
        endInsertRows();
    } else if (parts.size() < parts_.size()) {
        beginRemoveRows({}, int(parts.size()), int(parts_.size() - 1));
        parts_ = parts;
        endRemoveRows();
    }
    emit textChanged();
}

int MarkdownParts::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(parts_.size()); }

QVariant MarkdownParts::data(const QModelIndex& index, int role) const {
    if (role != TextRole || !index.isValid() || index.row() >= parts_.size()) return {};
    return parts_[index.row()];
}

QHash<int, QByteArray> MarkdownParts::roleNames() const { return {{TextRole, "text"}}; }

QStringList MarkdownParts::split(const QString& text, qsizetype size) {
    if (text.size() <= size) return {text};
    QStringList parts;
    QString part;
    // What a part starts with when it continues a code block or a table of the part before.
    qsizetype reopened = 0;
    // Lines in the part: a list, table or code block is cut between lines once a part holds
    // many, each of its lines being an item of its own in the view.
    qsizetype lines = 0;
    // The open code block's fence and the line that opened it.
    QString fence;
    QString fenceLine;
    QString tableHead;
    QStringView previous;
    // A part is full: it is cut before the next line, once that line shows whether the part would
    // end a code block or a table just as the next one reopens it (an empty block of its own).
    bool full = false;
    const auto cut = [&] {
        if (part.size() <= reopened) return;
        if (!fence.isEmpty()) part += fence + QLatin1Char('\n');
        parts.append(part);
        part = !fence.isEmpty() ? fenceLine : tableHead;
        reopened = part.size();
        lines = part.count(u'\n');
    };
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype end = text.indexOf(u'\n', at);
        const qsizetype next = end < 0 ? text.size() : end + 1;
        QStringView whole = QStringView(text).sliced(at, next - at);
        const QStringView line = end < 0 ? whole : whole.chopped(1);
        at = next;

        if (full) {
            const bool closesFence =
                !fence.isEmpty() && MarkdownBlocks::beginsWithFence(trimmedCharacters(line), fence);
            // A table's head row stays with the separator that makes it one.
            const bool headsTable =
                fence.isEmpty() && tableHead.isEmpty() && opensRows(previous) && MarkdownBlocks::isTableSeparator(line);
            // A block just opened keeps its first line or row.
            const bool justOpened =
                !fence.isEmpty() ? part.endsWith(fenceLine) : !tableHead.isEmpty() && part.endsWith(tableHead);
            if (!closesFence && !headsTable && !justOpened) {
                if (!tableHead.isEmpty() && !opensRows(line)) tableHead.clear();
                cut();
                full = false;
            }
        }
        if (fence.isEmpty() && whole.size() > 2 * size) {
            // One line longer than a part: its pieces go to parts of their own.
            tableHead.clear();
            cut();
            while (whole.size() > size) {
                const qsizetype piece = lineCut(whole, size);
                part += whole.first(piece);
                cut();
                whole = whole.sliced(piece);
            }
        }
        part += whole;
        ++lines;

        const QStringView trimmed = trimmedCharacters(line);
        if (!fence.isEmpty()) {
            if (MarkdownBlocks::beginsWithFence(trimmed, fence)) fence.clear();
        } else if (const QStringView opener = MarkdownBlocks::fenceOpener(trimmed); !opener.isEmpty()) {
            fence = opener.toString();
            fenceLine = line.toString() + QLatin1Char('\n');
        } else if (!tableHead.isEmpty()) {
            if (!opensRows(line)) tableHead.clear();
        } else if (opensRows(previous) && MarkdownBlocks::isTableSeparator(line)) {
            tableHead = previous.toString() + QLatin1Char('\n') + line.toString() + QLatin1Char('\n');
        }
        previous = line;

        const bool betweenParagraphs = fence.isEmpty() && tableHead.isEmpty() && trimmed.isEmpty();
        if ((betweenParagraphs && part.size() >= size) || part.size() >= 2 * size || lines >= partLines) full = true;
    }
    if (part.size() > reopened) parts.append(part);
    return parts;
}
