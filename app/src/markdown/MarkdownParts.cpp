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

// Cuts a text into parts a number of parts at a time, so that a long text is cut over several
// passes of the event loop.
class MarkdownParts::Cutter {
public:
    Cutter(const QString& text, qsizetype size) : text_(text), size_(size) {}

    // Appends at least `count` more parts to `parts`, or the parts up to the text's end; true
    // once the text's last part was appended.
    bool cut(QStringList& parts, qsizetype count);

private:
    // The part is full: appends it and starts the next.
    void close(QStringList& parts);

    const QString text_;
    const qsizetype size_;
    qsizetype at_ = 0;
    QString part_;
    // What a part starts with when it continues a code block or a table of the part before.
    qsizetype reopened_ = 0;
    // Lines in the part: a list, table or code block is cut between lines once a part holds
    // many, each of its lines being an item of its own in the view.
    qsizetype lines_ = 0;
    // The open code block's fence and the line that opened it.
    QString fence_;
    QString fenceLine_;
    QString tableHead_;
    QStringView previous_;
    // A part is full: it is cut before the next line, once that line shows whether the part would
    // end a code block or a table just as the next one reopens it (an empty block of its own).
    bool full_ = false;
};

MarkdownParts::MarkdownParts(QObject* parent) : QAbstractListModel(parent) {
    more_.setSingleShot(true);
    more_.setInterval(0);
    connect(&more_, &QTimer::timeout, this, [this] { cutMore(partsPerPass); });
}

MarkdownParts::~MarkdownParts() = default;

qreal MarkdownParts::estimatedHeight(const QString& part, const QFont& font, qreal width) {
    return ParagraphHeight::estimate(part, font, MarkdownBlockModel::comfortableLineSpacing(font), width);
}

void MarkdownParts::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    cutter_ = std::make_unique<Cutter>(text_, partCharacters);
    made_ = 0;
    cutMore(firstParts);
    emit textChanged();
}

void MarkdownParts::cutMore(qsizetype count) {
    if (!cutter_) return;
    QStringList next;
    const bool ended = cutter_->cut(next, count);
    // The rows the new parts take: those that differ change, and the parts past the old rows add rows.
    const qsizetype from = made_;
    const qsizetype common = std::clamp<qsizetype>(parts_.size() - from, 0, next.size());
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype i = 0; i < common; ++i) {
        if (parts_[from + i] == next[i]) continue;
        parts_[from + i] = next[i];
        if (first < 0) first = i;
        last = i;
    }
    if (first >= 0) emit dataChanged(index(int(from + first)), index(int(from + last)), {TextRole});
    if (next.size() > common) {
        beginInsertRows({}, int(parts_.size()), int(from + next.size() - 1));
        parts_.append(next.sliced(common));
        endInsertRows();
    }
    made_ += next.size();
    if (!ended) {
        more_.start();
        return;
    }
    cutter_.reset();
    if (parts_.size() > made_) {
        beginRemoveRows({}, int(made_), int(parts_.size() - 1));
        parts_.resize(made_);
        endRemoveRows();
    }
}

int MarkdownParts::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(parts_.size()); }

QVariant MarkdownParts::data(const QModelIndex& index, int role) const {
    if (role != TextRole || !index.isValid() || index.row() >= parts_.size()) return {};
    return parts_[index.row()];
}

QHash<int, QByteArray> MarkdownParts::roleNames() const { return {{TextRole, "text"}}; }

void MarkdownParts::Cutter::close(QStringList& parts) {
    if (part_.size() <= reopened_) return;
    if (!fence_.isEmpty()) part_ += fence_ + QLatin1Char('\n');
    parts.append(part_);
    part_ = !fence_.isEmpty() ? fenceLine_ : tableHead_;
    reopened_ = part_.size();
    lines_ = part_.count(u'\n');
}

bool MarkdownParts::Cutter::cut(QStringList& parts, qsizetype count) {
    if (text_.size() <= size_) {
        parts.append(text_);
        return true;
    }
    const qsizetype enough = parts.size() + count;
    while (at_ < text_.size() && parts.size() < enough) {
        const qsizetype end = text_.indexOf(u'\n', at_);
        const qsizetype next = end < 0 ? text_.size() : end + 1;
        QStringView whole = QStringView(text_).sliced(at_, next - at_);
        const QStringView line = end < 0 ? whole : whole.chopped(1);
        at_ = next;

        if (full_) {
            const bool closesFence =
                !fence_.isEmpty() && MarkdownBlocks::beginsWithFence(trimmedCharacters(line), fence_);
            // A table's head row stays with the separator that makes it one.
            const bool headsTable = fence_.isEmpty() && tableHead_.isEmpty() && opensRows(previous_) &&
                                    MarkdownBlocks::isTableSeparator(line);
            // A block just opened keeps its first line or row.
            const bool justOpened =
                !fence_.isEmpty() ? part_.endsWith(fenceLine_) : !tableHead_.isEmpty() && part_.endsWith(tableHead_);
            if (!closesFence && !headsTable && !justOpened) {
                if (!tableHead_.isEmpty() && !opensRows(line)) tableHead_.clear();
                close(parts);
                full_ = false;
            }
        }
        if (fence_.isEmpty() && whole.size() > 2 * size_) {
            // One line longer than a part: its pieces go to parts of their own.
            tableHead_.clear();
            close(parts);
            while (whole.size() > size_) {
                const qsizetype piece = lineCut(whole, size_);
                part_ += whole.first(piece);
                close(parts);
                whole = whole.sliced(piece);
            }
        }
        part_ += whole;
        ++lines_;

        const QStringView trimmed = trimmedCharacters(line);
        if (!fence_.isEmpty()) {
            if (MarkdownBlocks::beginsWithFence(trimmed, fence_)) fence_.clear();
        } else if (const QStringView opener = MarkdownBlocks::fenceOpener(trimmed); !opener.isEmpty()) {
            fence_ = opener.toString();
            fenceLine_ = line.toString() + QLatin1Char('\n');
        } else if (!tableHead_.isEmpty()) {
            if (!opensRows(line)) tableHead_.clear();
        } else if (opensRows(previous_) && MarkdownBlocks::isTableSeparator(line)) {
            tableHead_ = previous_.toString() + QLatin1Char('\n') + line.toString() + QLatin1Char('\n');
        }
        previous_ = line;

        const bool betweenParagraphs = fence_.isEmpty() && tableHead_.isEmpty() && trimmed.isEmpty();
        if ((betweenParagraphs && part_.size() >= size_) || part_.size() >= 2 * size_ || lines_ >= partLines)
            full_ = true;
    }
    if (at_ < text_.size()) return false;
    if (part_.size() > reopened_) parts.append(std::exchange(part_, {}));
    return true;
}

QStringList MarkdownParts::split(const QString& text, qsizetype size) {
    QStringList parts;
    Cutter(text, size).cut(parts, text.size() + 1);
    return parts;
}
