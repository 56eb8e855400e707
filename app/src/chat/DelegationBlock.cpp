/*
 * Scans a chat text line by line for the first fenced block of a recognised kind and splits the
 * text around it. The status lookup builds on that split and then reads the body as JSON. A text
 * that does not fit at some step gives nullopt, not an exception.
 */
#include "chat/DelegationBlock.h"

#include <QStringList>
#include <nlohmann/json.hpp>

namespace {

struct Fence {
    QChar character;
    qsizetype length = 0;
    QString info;
};

// Leading and trailing white space is ignored, so an indented fence counts too: "  ~~~~ x" gives
// '~', length 4 and info "x".
std::optional<Fence> fenceOf(const QString& line) {
    const QString text = line.trimmed();
    if (text.isEmpty() || (text[0] != u'`' && text[0] != u'~')) return std::nullopt;
    qsizetype length = 0;
    while (length < text.size() && text[length] == text[0]) ++length;
    if (length < 3) return std::nullopt;
    return Fence{text[0], length, text.sliced(length).trimmed()};
}

bool isKind(const QString& info) {
    return info == QLatin1String("qv-delegation") || info == QLatin1String("qv-delegation-status");
}

}  // namespace

std::optional<DelegationBlock::ProtocolBlock> DelegationBlock::protocolBlock(const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype open = 0; open < lines.size(); ++open) {
        const std::optional<Fence> fence = fenceOf(lines[open]);
        if (!fence || !isKind(fence->info)) continue;
        qsizetype close = open + 1;
        // Without a closing line, close stops at lines.size(), so the body runs to the end and
        // after stays empty.
        for (; close < lines.size(); ++close) {
            const std::optional<Fence> end = fenceOf(lines[close]);
            // A fence of four backticks passes over a line of three, so a body can hold shorter
            // fences.
            if (end && end->character == fence->character && end->length >= fence->length && end->info.isEmpty()) break;
        }
        ProtocolBlock block;
        block.kind = fence->info;
        block.before = lines.first(open).join(QLatin1Char('\n'));
        block.json = lines.mid(open + 1, close - open - 1).join(QLatin1Char('\n'));
        block.after = close + 1 < lines.size() ? lines.sliced(close + 1).join(QLatin1Char('\n')) : QString();
        return block;
    }
    return std::nullopt;
}

std::optional<QString> DelegationBlock::statusTitle(const QString& text) {
    const std::optional<ProtocolBlock> block = protocolBlock(text);
    if (!block || block->kind != QLatin1String("qv-delegation-status")) return std::nullopt;
    // The false argument makes bad JSON a discarded value where parse would otherwise throw.
    const nlohmann::json body = nlohmann::json::parse(block->json.toStdString(), nullptr, false);
    if (body.is_discarded() || !body.is_object()) return std::nullopt;
    const auto title = body.find("title");
    if (title == body.end() || !title->is_string()) return std::nullopt;
    const QString decoded = QString::fromStdString(title->get<std::string>());
    if (decoded.trimmed().isEmpty()) return std::nullopt;
    return decoded;
}
