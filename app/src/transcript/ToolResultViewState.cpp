/*
 * Holds the inputs of one tool result and derives from them, on demand, what the view draws.
 * Changing an input drops every cached value, while the two switches drop only the drawn part, so
 * the cached classification survives them. Reads go from shown() through rendered() to prepared(),
 * and until componentComplete() the classification works on an empty text.
 */
#include "transcript/ToolResultViewState.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVariantMap>

#include "transcript/ToolResultFold.h"

using Format = ToolResultPresentation::Format;

void ToolResultViewState::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    invalidate();
}

void ToolResultViewState::setFailed(bool failed) {
    if (failed == failed_) return;
    failed_ = failed;
    invalidate();
}

void ToolResultViewState::setKind(int kind) {
    if (kind == kind_) return;
    // The kind decides whether the output may read as Markdown.
    kind_ = kind;
    invalidate();
}

void ToolResultViewState::setShowAll(bool showAll) {
    if (showAll == showAll_) return;
    showAll_ = showAll;
    shown_.reset();
    emit shownChanged();
}

void ToolResultViewState::setShowRaw(bool showRaw) {
    if (showRaw == showRaw_) return;
    showRaw_ = showRaw;
    // showAll needs no signal of its own here, since it notifies through the shownChanged emitted
    // below.
    showAll_ = false;
    shown_.reset();
    emit shownChanged();
}

void ToolResultViewState::invalidate() {
    cached_.reset();
    caption_.reset();
    shown_.reset();
    emit inputChanged();
    // Held back while QML is still setting inputs; componentComplete() then announces them all at
    // once.
    if (complete_) emit shownChanged();
}

void ToolResultViewState::componentComplete() {
    // Set before invalidate(), which emits shownChanged only when complete and also drops whatever
    // an early read cached from the empty text.
    complete_ = true;
    invalidate();
}

std::optional<ToolCallKind> ToolResultViewState::callKind() const {
    // Every negative number counts as unknown, not just -1.
    return kind_ < 0 ? std::nullopt : std::optional(ToolCallKind(kind_));
}

const ToolResultPresentation& ToolResultViewState::prepared() const {
    // The reference handed out holds only until the next invalidate().
    if (!cached_) cached_.emplace(complete_ ? text_ : QString(), failed_, callKind(), true, true);
    return *cached_;
}

ToolResultPresentation ToolResultViewState::rendered() const {
    if (!showRaw_) return prepared();
    // The raw form of a command's output is no Markdown either.
    return ToolResultPresentation(text_, prepared().failed, callKind(), false, false);
}

QString ToolResultViewState::caption() const {
    // An engaged but empty string means "computed, no caption", so a result without one is not
    // derived again on each read.
    if (!caption_) caption_ = prepared().caption().value_or(QString());
    return *caption_;
}

// JSON that was merely pretty-printed gets no toggle.
bool ToolResultViewState::hasRawToggle() const { return prepared().format == Format::results || prepared().unwrapped; }

namespace {

QString formatName(Format format) {
    switch (format) {
        case Format::json: return QStringLiteral("json");
        case Format::results: return QStringLiteral("results");
        case Format::markdown: return QStringLiteral("markdown");
        case Format::lines: return QStringLiteral("lines");
        case Format::plain: return QStringLiteral("plain");
    }
    // Each format returns above, so a new one needs its case there: getting here is undefined
    // behaviour.
    Q_UNREACHABLE();
}

}  // namespace

const ToolResultViewState::Shown& ToolResultViewState::shown() const {
    if (shown_) return *shown_;
    const ToolResultPresentation drawn = rendered();
    QVariantList items;
    for (const ToolResultPresentation::Item& item : drawn.items) {
        if (!showAll_ && items.size() == ToolResultFold::shownResults) break;
        items.append(QVariantMap{{QStringLiteral("title"), item.title},
                                 {QStringLiteral("location"), item.location.value_or(QString())}});
    }
    // The fold title is given the whole presentation, not the shortened items.
    shown_ = Shown{formatName(drawn.format), ToolResultFold::shownText(drawn.text, drawn.format, showAll_),
                   std::move(items), ToolResultFold::foldTitle(drawn, showAll_).value_or(QString())};
    return *shown_;
}

QString ToolResultViewState::format() const { return shown().format; }

QString ToolResultViewState::shownText() const { return shown().text; }

QVariantList ToolResultViewState::shownItems() const { return shown().items; }

QString ToolResultViewState::foldTitle() const { return shown().foldTitle; }

void ToolResultViewState::copy() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text_);
}
