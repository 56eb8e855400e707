#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "boundary/BoundaryEnums.h"
#include "panes/TerminalTranscriptBlock.h"

// Turns the text lines of an engine's terminal (already rendered, no escape sequences)
// into reader blocks, dropping the screen furniture of Claude Code, Codex and Cursor
// Agent. A value: copying a parser copies its whole state; one thread uses it at a time.
class TerminalTranscriptParser {
public:
    using Block = TerminalTranscriptBlock;
    using Kind = TerminalTranscriptBlock::Kind;

    struct Line {
        qint64 id = 0;
        Kind kind = Kind::other;
        QString text;
        bool startsBlock = false;
        std::optional<QString> detail;
    };

    // No engine: a plain shell, read with Claude Code's rules.
    explicit TerminalTranscriptParser(std::optional<Engine> engine, int limit = 4000);

    void clearLines();
    // The line being committed; commitLine() reads it and leaves it as it is.
    QString current;
    void commitLine();
    // The blocks so far; commits a non-empty `current` on a copy, so the parser is unchanged.
    QList<Block> snapshot() const;

    const QList<Line>& lines() const { return lines_; }

    // A whole capture: a fresh parser fed every line from the top, then its snapshot.
    static QList<Block> blocksOf(const std::optional<Engine>& engine, const QStringList& lines);

    // A status, spinner or decoration line (given trimmed).
    static bool isNoise(const QString& line);

private:
    enum class Rules { claude, codex, cursor, generic };

    bool codexChrome(const QString& trimmed);
    bool cursorChrome(const QString& trimmed);
    void cursorLine(const QString& raw, const QString& trimmed);
    void genericLine(const QString& raw, const QString& trimmed);
    void commit(Kind kind, const QString& text, bool startsBlock, std::optional<QString> detail = std::nullopt);

    QList<Line> lines_;
    qint64 nextID_ = 0;
    Kind kind_ = Kind::other;
    Rules rules_;
    bool tipParagraph_ = false;
    bool cursorHeader_ = false;
    bool cursorExpectsPrompt_ = false;
    bool cursorFooter_ = false;
    bool boundary_ = false;
    bool blank_ = false;
    int limit_;
};
