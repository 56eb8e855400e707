/*
 * Finds the first closed fenced block of a delegation kind in a text and splits the text around
 * it. protocolBlock walks the lines from fence to fence; statusTitle builds on it to read a title
 * from the JSON in the block. A missing or unclosed block, or a body without a usable title, gives
 * an empty optional.
 */
#include "chatstate/DelegationBlock.h"

#include <QStringList>
#include <nlohmann/json.hpp>

#include "foundation/HandWrittenJson.h"
#include "foundation/OutsideJson.h"

namespace {

bool isLineBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) || c == QChar(0x2028) ||
           c == QChar(0x2029);
}

bool isSpaceOrTab(QChar c) { return c == u' ' || c == u'\t'; }

template <class Strip>
QString trimmedBy(const QString& text, Strip strip) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && strip(text[first])) ++first;
    while (last > first && strip(text[last - 1])) --last;
    return text.sliced(first, last - first);
}

// A line as the scanner looks at it: without spaces, tabs and line breaks at its ends.
QString examined(const QString& line) {
    return trimmedBy(line, [](QChar c) { return isSpaceOrTab(c) || isLineBreak(c); });
}

struct Fence {
    QChar character;
    qsizetype length = 0;
    QString info;
};

std::optional<Fence> openingFence(const QString& line) {
    const QString text = examined(line);
    if (!text.startsWith(QLatin1String("```")) && !text.startsWith(QLatin1String("~~~"))) return std::nullopt;
    // The whole run is counted, as the closing line must be at least as long: four backticks
    // followed by qv-delegation give length 4 and that info.
    qsizetype length = 0;
    while (length < text.size() && text[length] == text[0]) ++length;
    return Fence{text[0], length, trimmedBy(text.sliced(length), isSpaceOrTab)};
}

// An empty line fails the length test, since an opening fence has three characters or more. Three
// backticks do not close a fence of four, so a block may quote shorter fences.
bool closes(const QString& line, const Fence& fence) {
    const QString text = examined(line);
    if (text.size() < fence.length) return false;
    for (const QChar c : text)
        if (c != fence.character) return false;
    return true;
}

bool isKind(const QString& info) {
    return info == QLatin1String("qv-delegation") || info == QLatin1String("qv-delegation-status");
}

}  // namespace

std::optional<DelegationBlock::ProtocolBlock> DelegationBlock::protocolBlock(const QString& text) {
    // Most answers hold neither kind, and a search costs far less than splitting into lines.
    if (!text.contains(mark)) return std::nullopt;
    const QStringList lines = text.split(QLatin1Char('\n'));
    qsizetype open = 0;
    while (open < lines.size()) {
        const std::optional<Fence> fence = openingFence(lines[open]);
        if (!fence) {
            ++open;
            continue;
        }
        qsizetype close = open + 1;
        while (close < lines.size() && !closes(lines[close], *fence)) ++close;
        // An unclosed fence takes in the rest of the text, so no later block is looked for.
        if (close == lines.size()) return std::nullopt;
        if (isKind(fence->info)) {
            ProtocolBlock block;
            block.kind = fence->info;
            block.before = lines.first(open).join(QLatin1Char('\n'));
            block.json = lines.mid(open + 1, close - open - 1).join(QLatin1Char('\n'));
            block.after = lines.sliced(close + 1).join(QLatin1Char('\n'));
            return block;
        }
        // Another fenced block, whatever it quotes, is skipped whole.
        open = close + 1;
    }
    return std::nullopt;
}

QByteArray DelegationBlock::cleanJSON(const QString& body) { return plainJson(body.toUtf8()); }

std::optional<QString> DelegationBlock::statusTitle(const QString& text) {
    const std::optional<ProtocolBlock> block = protocolBlock(text);
    if (!block || block->kind != QLatin1String("qv-delegation-status")) return std::nullopt;
    const nlohmann::json body = OutsideJson::parse(cleanJSON(block->json), false);
    if (body.is_discarded() || !body.is_object()) return std::nullopt;
    const auto title = body.find("title");
    if (title == body.end() || !title->is_string()) return std::nullopt;
    const QString decoded = QString::fromStdString(title->get<std::string>());
    // Trimmed just for this test: a blank title is refused, a usable one is returned with its
    // spaces.
    if (decoded.trimmed().isEmpty()) return std::nullopt;
    return decoded;
}
