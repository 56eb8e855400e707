#pragma once

// One tool output classified once for display: the text to draw (an MCP result envelope
// unwrapped, JSON pretty-printed), its format, the entries of a result list, whether the
// call failed, and its count and exit captions. A plain value; building it cannot fail.

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

#include "boundary/BoundaryEnums.h"

struct ToolResultPresentation {
    enum class Format { json, results, markdown, lines, plain };

    struct Item {
        QString title;
        // Where the entry lives (a URL or path); absent when it equals the title.
        std::optional<QString> location;
        bool operator==(const Item&) const = default;
    };

    QString text;
    Format format = Format::plain;
    QList<Item> items;
    bool failed = false;
    bool unwrapped = false;
    // "3 results", "12 matches": for a result list or a search call's listing.
    std::optional<QString> countCaption;
    // The last line "exit <digits>".
    std::optional<QString> exitCaption;

    // `failed`: the call's status is failed; `kind`: the call's kind when known (only search
    // matters); `unwrapEnvelope` allows taking the text out of an MCP result envelope,
    // `preferList` allows the results format.
    ToolResultPresentation(const QString& output, bool failed, std::optional<ToolCallKind> kind, bool unwrapEnvelope,
                           bool preferList);

    // The first error line of a failed output.
    std::optional<QString> firstError() const;
    // The one caption of the result's header: the exit line of a failure, else the count,
    // else the size from 1 KB on.
    std::optional<QString> caption() const;

    // The character a JSON reader starts a document with: the first one after a byte order
    // mark and JSON white space; none when there is none. Text not starting with "{" or "["
    // holds no object or array, however long it is.
    static std::optional<QChar> jsonStart(QStringView text);
};
