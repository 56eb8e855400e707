#pragma once

#include <QFont>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>
#include <memory>
#include <optional>

#include "changes/DiffCacheKey.h"

// The unified diff text of one changed file, parsed into numbered hunks, a summary for a
// diff without text hunks and the two widths the viewer lays its columns out with. Rows
// and navigation anchors of the four display modes are built on first use and kept in a
// memo that every copy shares. Parsing never fails: what it does not recognise is dropped
// or kept as metadata. Used on the main thread only (the memo is not locked).
class ParsedDiff {
public:
    // Heights of the viewer's rows; the anchors stack them.
    static constexpr qreal headerRowHeight = 28;
    static constexpr qreal lineRowHeight = 20;
    static constexpr qreal collapsedRowHeight = 24;

    struct Line {
        std::optional<qint64> oldNumber;  // absent on an added line
        std::optional<qint64> newNumber;  // absent on a removed line
        QString code;  // without its marker, tabs as four spaces
        QChar kind;  // ' ' context, '+' added, '-' removed
        bool noNewline = false;  // a "\ No newline" marker followed it
        friend bool operator==(const Line&, const Line&) = default;
    };

    struct Hunk {
        int id = 0;
        QString header;  // "@@ -12,7 +12,9 @@"
        QString hint;  // the section text after the header, trimmed
        QList<Line> lines;
    };

    // One display row: a hunk header, a collapsed run of unchanged lines, or a line row
    // naming the line each side shows by its place in the hunk (-1: an empty cell). Rows
    // refer to the hunk's lines rather than copy them: a long diff's rows stay small.
    struct Row {
        QString id;
        std::optional<QString> header;
        QString hint;
        int hunk = 0;
        int oldIndex = -1;
        int newIndex = -1;
        int hidden = 0;

        bool isHeader() const { return header.has_value(); }
        bool isCollapsed() const { return hidden > 0; }
        friend bool operator==(const Row&, const Row&) = default;
    };

    // Where one hunk starts ("hunk-N") and how tall its rows stack.
    struct Anchor {
        QString id;
        qreal height = 0;
        friend bool operator==(const Anchor&, const Anchor&) = default;
    };

    // Built lists by mode key; never cleared, shared by every copy of one parse.
    struct Memo {
        QHash<int, QList<Row>> rows;
        QHash<int, QList<Anchor>> anchors;
    };

    ParsedDiff(DiffCacheKey key, const QString& text);

    const DiffCacheKey& key() const { return key_; }
    const QList<Hunk>& hunks() const { return hunks_; }
    const QString& summary() const { return summary_; }
    qreal codeWidth() const { return codeWidth_; }
    qreal gutterWidth() const { return gutterWidth_; }
    const Memo& memo() const { return *memo_; }

    // The rows and anchors of a mode, built once per mode.
    QList<Row> rows(bool split, bool collapse) const;
    // The line a row shows on the old or the new side; null for an empty cell.
    const Line* oldLine(const Row& row) const { return line(row.hunk, row.oldIndex); }
    const Line* newLine(const Row& row) const { return line(row.hunk, row.newIndex); }
    QList<Anchor> anchors(bool split, bool collapse) const;

    static int modeKey(bool split, bool collapse) { return (collapse ? 2 : 0) + (split ? 1 : 0); }
    // Display columns: wide East Asian characters and pictographs count two.
    static int columns(QStringView text);
    static QList<Row> buildRows(const QList<Hunk>& hunks, bool split, bool collapse);
    static QList<Anchor> buildAnchors(const QList<Row>& rows);
    // The 11-point monospaced system font the viewer draws code in, and its digit width.
    static QFont codeFont();
    static qreal digitWidth();

private:
    const Line* line(int hunk, int index) const { return index < 0 ? nullptr : &hunks_.at(hunk).lines.at(index); }

    std::shared_ptr<Memo> memo_;
    DiffCacheKey key_;
    QList<Hunk> hunks_;
    QString summary_;
    qreal codeWidth_ = 24;
    qreal gutterWidth_ = 19;
};
