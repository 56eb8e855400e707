#include "markdown/InlineMarkdown.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <vector>

namespace InlineMarkdown {

namespace {

// A piece of output text, a slice of the source: every character the parser
// keeps is one of the source's, so no piece owns a string. Delimiter runs and
// brackets are pieces too, and lose their characters when they match.
struct Atom {
    qsizetype start;
    qsizetype length;
    int intents = 0;
    // Index into the parser's link addresses, or noLink.
    qsizetype link;
};

constexpr qsizetype noLink = -1;

struct Delimiter {
    qsizetype atom;
    QChar mark;
    int count;
    int originalCount;
    bool canOpen;
    bool canClose;
    // The closest earlier delimiter still in play, so a search for an opener
    // skips the ones already matched or dropped.
    qsizetype previous;
    bool removed = false;
};

// Emphasis, strong text or strikethrough over the atoms [from, to); applied
// once at the end, so nested emphasis costs no re-marking of inner atoms.
struct IntentSpan {
    qsizetype from;
    qsizetype to;
    int intent;
};

struct Bracket {
    qsizetype atom;
    bool image;
    qsizetype delimiterBottom;
};

// Deeper nesting of parentheses in a link destination makes it no link, as in
// CommonMark parsers: without a bound every "](" would read to the end of the text.
constexpr int maxDestinationParentheses = 32;

bool isAsciiPunctuation(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) || (u >= 0x7B && u <= 0x7E);
}

char32_t codePointBefore(QStringView s, qsizetype i) {
    if (i <= 0) return U'\n';
    if (i >= 2 && s[i - 1].isLowSurrogate() && s[i - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(s[i - 2], s[i - 1]);
    return s[i - 1].unicode();
}

char32_t codePointAt(QStringView s, qsizetype i) {
    if (i >= s.size()) return U'\n';
    if (i + 1 < s.size() && s[i].isHighSurrogate() && s[i + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(s[i], s[i + 1]);
    return s[i].unicode();
}

bool isFlankingSpace(char32_t c) {
    return c == U'\t' || c == U'\n' || c == U'\f' || c == U'\r' || QChar::category(c) == QChar::Separator_Space;
}

bool isFlankingPunctuation(char32_t c) {
    switch (QChar::category(c)) {
        case QChar::Punctuation_Connector:
        case QChar::Punctuation_Dash:
        case QChar::Punctuation_Open:
        case QChar::Punctuation_Close:
        case QChar::Punctuation_InitialQuote:
        case QChar::Punctuation_FinalQuote:
        case QChar::Punctuation_Other:
        case QChar::Symbol_Math:
        case QChar::Symbol_Currency:
        case QChar::Symbol_Modifier:
        case QChar::Symbol_Other: return true;
        default: return false;
    }
}

QString unescaped(QStringView text) {
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\' && i + 1 < text.size() && isAsciiPunctuation(text[i + 1])) ++i;
        result += text[i];
    }
    return result;
}

// The working lists of a parse. A long text needs megabytes of them; kept from
// one parse to the next, their memory is not asked of the system and faulted
// in afresh for every parse of a growing text.
struct Workspace {
    std::vector<Atom> atoms;
    std::vector<Delimiter> delimiters;
    std::vector<IntentSpan> spans;
    std::vector<Bracket> brackets;
    std::vector<int> depthChange;
    std::vector<qsizetype> lastBacktickRun;

    void clear() {
        atoms.clear();
        delimiters.clear();
        spans.clear();
        brackets.clear();
        depthChange.clear();
        lastBacktickRun.clear();
    }
};

class Parser {
public:
    Parser(QStringView source, Workspace& workspace)
        : s_(source), atoms_(workspace.atoms), delimiters_(workspace.delimiters), spans_(workspace.spans),
          brackets_(workspace.brackets), depthChange_(workspace.depthChange),
          lastBacktickRun_(workspace.lastBacktickRun) {
        workspace.clear();
    }

    QList<Run> run() {
        while (i_ < s_.size()) {
            const QChar c = s_[i_];
            if (c == u'\\')
                backslash();
            else if (c == u'`')
                codeSpan();
            else if (c == u'<' && autolink())
                continue;
            else if (c == u'*' || c == u'_' || c == u'~')
                delimiterRun(c);
            else if (c == u'[' || (c == u'!' && i_ + 1 < s_.size() && s_[i_ + 1] == u'['))
                openBracket(c == u'!');
            else if (c == u']')
                closeBracket();
            else
                appendText(i_, 1), ++i_;
        }
        processEmphasis(0);
        return runs();
    }

private:
    // The source's `length` characters at `start` as text; they extend the last
    // piece when they follow it in the source and look the same.
    void appendText(qsizetype start, qsizetype length, int intents = 0, qsizetype link = noLink) {
        if (!atoms_.empty() && !lastIsMarker_) {
            Atom& last = atoms_.back();
            if (last.intents == intents && last.link == link && last.start + last.length == start) {
                last.length += length;
                return;
            }
        }
        atoms_.push_back(Atom{start, length, intents, link});
        lastIsMarker_ = false;
    }

    qsizetype appendMarker(qsizetype start, qsizetype length) {
        atoms_.push_back(Atom{start, length, 0, noLink});
        lastIsMarker_ = true;
        return qsizetype(atoms_.size()) - 1;
    }

    void backslash() {
        if (i_ + 1 < s_.size() && isAsciiPunctuation(s_[i_ + 1])) {
            appendText(i_ + 1, 1);
            i_ += 2;
        } else {
            appendText(i_, 1);
            ++i_;
        }
    }

    qsizetype runLength(qsizetype at, QChar c) const {
        qsizetype n = 0;
        while (at + n < s_.size() && s_[at + n] == c) ++n;
        return n;
    }

    // Once a look-ahead has read to the end of the text, the last run of each
    // length is known, so an opener with no run of its length after it is
    // literal without reading again.
    bool closingRunMayFollow(qsizetype open) const { return !backticksScanned_ || lastBacktickRun(open) > i_; }

    qsizetype lastBacktickRun(qsizetype length) const {
        return size_t(length) < lastBacktickRun_.size() ? lastBacktickRun_[size_t(length)] : -1;
    }

    void codeSpan() {
        const qsizetype open = runLength(i_, u'`');
        if (closingRunMayFollow(open)) {
            for (qsizetype k = i_ + open; k < s_.size();) {
                if (s_[k] != u'`') {
                    ++k;
                    continue;
                }
                const qsizetype close = runLength(k, u'`');
                if (size_t(close) >= lastBacktickRun_.size()) lastBacktickRun_.resize(size_t(close) + 1, -1);
                lastBacktickRun_[size_t(close)] = std::max(lastBacktickRun_[size_t(close)], k);
                if (close == open) {
                    qsizetype start = i_ + open;
                    qsizetype length = k - start;
                    const QStringView content = s_.sliced(start, length);
                    const bool onlySpaces = content.count(u' ') == content.size();
                    if (length >= 2 && content.front() == u' ' && content.back() == u' ' && !onlySpaces)
                        start += 1, length -= 2;
                    appendText(start, length, Code);
                    lastIsMarker_ = true;
                    i_ = k + close;
                    return;
                }
                k += close;
            }
            backticksScanned_ = true;
        }
        appendText(i_, open);
        i_ += open;
    }

    bool autolink() {
        // An autolink holds no space and no "<", so the look-ahead ends at the first.
        qsizetype close = i_ + 1;
        while (close < s_.size() && s_[close] != u'>' && s_[close] != u'<' && s_[close].unicode() > 0x20) ++close;
        if (close >= s_.size() || s_[close] != u'>') return false;
        const QStringView inner = s_.sliced(i_ + 1, close - i_ - 1);
        QString link;
        const qsizetype colon = inner.indexOf(u':');
        const qsizetype at = inner.indexOf(u'@');
        if (colon >= 2 && colon <= 32 && inner[0].isLetter() && inner[0].unicode() < 0x80) {
            for (const QChar c : inner.first(colon)) {
                if (c.unicode() >= 0x80 || !(c.isLetterOrNumber() || c == u'+' || c == u'.' || c == u'-')) return false;
            }
            link = inner.toString();
        } else if (at > 0 && at + 1 < inner.size() && !inner.sliced(at + 1).contains(u'@')) {
            link = u"mailto:"_qs + inner.toString();
        } else {
            return false;
        }
        links_.append(link);
        appendText(i_ + 1, inner.size(), 0, links_.size() - 1);
        lastIsMarker_ = true;
        i_ = close + 1;
        return true;
    }

    void delimiterRun(QChar c) {
        const qsizetype n = runLength(i_, c);
        const char32_t before = codePointBefore(s_, i_);
        const char32_t after = codePointAt(s_, i_ + n);
        const bool left = !isFlankingSpace(after) &&
                          (!isFlankingPunctuation(after) || isFlankingSpace(before) || isFlankingPunctuation(before));
        const bool right = !isFlankingSpace(before) &&
                           (!isFlankingPunctuation(before) || isFlankingSpace(after) || isFlankingPunctuation(after));
        bool canOpen = left;
        bool canClose = right;
        if (c == u'_') {
            canOpen = left && (!right || isFlankingPunctuation(before));
            canClose = right && (!left || isFlankingPunctuation(after));
        } else if (c == u'~' && n > 2) {
            canOpen = canClose = false;
        }
        const qsizetype atom = appendMarker(i_, n);
        const qsizetype previous = qsizetype(delimiters_.size()) - 1;
        delimiters_.push_back(Delimiter{atom, c, int(n), int(n), canOpen, canClose, previous});
        i_ += n;
    }

    void openBracket(bool image) {
        const qsizetype length = image ? 2 : 1;
        const qsizetype atom = appendMarker(i_, length);
        brackets_.push_back(Bracket{atom, image, qsizetype(delimiters_.size())});
        i_ += length;
    }

    void closeBracket() {
        if (brackets_.empty()) {
            appendText(i_, 1);
            ++i_;
            return;
        }
        const Bracket opener = brackets_.back();
        brackets_.pop_back();
        // A link inside a link is no link: the openers below a made link are inactive.
        const qsizetype position = qsizetype(brackets_.size());
        const bool active = opener.image || position >= inactiveLinkOpeners_;
        inactiveLinkOpeners_ = std::min(inactiveLinkOpeners_, position);
        std::optional<std::pair<QString, qsizetype>> target;
        if (active) target = inlineLinkTarget(i_ + 1);
        if (!target) {
            appendText(i_, 1);
            ++i_;
            return;
        }
        processEmphasis(opener.delimiterBottom);
        atoms_[size_t(opener.atom)].length = 0;
        if (!opener.image) {
            links_.append(target->first);
            for (size_t k = size_t(opener.atom) + 1; k < atoms_.size(); ++k) atoms_[k].link = links_.size() - 1;
            inactiveLinkOpeners_ = qsizetype(brackets_.size());
        }
        lastIsMarker_ = true;
        i_ = target->second;
    }

    // "(destination "title")" right after a closing bracket: the address and
    // the position after the closing parenthesis.
    std::optional<std::pair<QString, qsizetype>> inlineLinkTarget(qsizetype k) const {
        if (k >= s_.size() || s_[k] != u'(') return std::nullopt;
        k = skipSpaces(k + 1);
        QString destination;
        if (k < s_.size() && s_[k] == u'<') {
            const qsizetype start = ++k;
            while (k < s_.size() && s_[k] != u'>' && s_[k] != u'<' && s_[k] != u'\n')
                k += (s_[k] == u'\\' && k + 1 < s_.size()) ? 2 : 1;
            if (k >= s_.size() || s_[k] != u'>') return std::nullopt;
            destination = unescaped(s_.sliced(start, k - start));
            ++k;
        } else {
            const qsizetype start = k;
            int depth = 0;
            while (k < s_.size() && s_[k].unicode() > 0x20) {
                if (s_[k] == u'\\' && k + 1 < s_.size() && isAsciiPunctuation(s_[k + 1])) {
                    k += 2;
                    continue;
                }
                if (s_[k] == u'(' && ++depth > maxDestinationParentheses) return std::nullopt;
                if (s_[k] == u')' && depth-- == 0) break;
                ++k;
            }
            if (depth > 0) return std::nullopt;
            destination = unescaped(s_.sliced(start, k - start));
        }
        const qsizetype beforeTitle = k;
        k = skipSpaces(k);
        if (k < s_.size() && k > beforeTitle && (s_[k] == u'"' || s_[k] == u'\'' || s_[k] == u'(')) {
            const bool parenthesised = s_[k] == u'(';
            const QChar end = parenthesised ? QChar(u')') : s_[k];
            for (++k; k < s_.size() && s_[k] != end; ++k) {
                // A title in parentheses holds no unescaped "(".
                if (parenthesised && s_[k] == u'(') return std::nullopt;
                if (s_[k] == u'\\') ++k;
            }
            if (k >= s_.size()) return std::nullopt;
            k = skipSpaces(k + 1);
        }
        if (k >= s_.size() || s_[k] != u')') return std::nullopt;
        return std::pair{destination, k + 1};
    }

    qsizetype skipSpaces(qsizetype k) const {
        while (k < s_.size() && (s_[k] == u' ' || s_[k] == u'\t' || s_[k] == u'\n')) ++k;
        return k;
    }

    // Matches delimiter runs above `bottom` into emphasis, strong text and
    // strikethrough, closest closer first; then drops them all.
    void processEmphasis(qsizetype bottom) {
        // Per mark, per closer length modulo 3 and whether the closer can open:
        // below this index no opener was found before, so no need to look again.
        std::array<std::array<std::array<qsizetype, 2>, 3>, 3> openersBottom;
        for (auto& byMark : openersBottom)
            for (auto& byLength : byMark) byLength.fill(bottom);
        const auto markIndex = [](QChar c) { return c == u'*' ? 0 : c == u'_' ? 1 : 2; };
        const qsizetype count = qsizetype(delimiters_.size());
        // The delimiter after a dropped one now follows the one before it.
        const auto drop = [&](qsizetype index) {
            delimiters_[size_t(index)].removed = true;
            if (index + 1 < count) delimiters_[size_t(index + 1)].previous = delimiters_[size_t(index)].previous;
        };

        for (qsizetype current = bottom; current < count;) {
            Delimiter& closer = delimiters_[size_t(current)];
            if (closer.removed || !closer.canClose) {
                ++current;
                continue;
            }
            qsizetype& floor = openersBottom[markIndex(closer.mark)][closer.originalCount % 3][closer.canOpen ? 1 : 0];
            qsizetype found = -1;
            for (qsizetype j = closer.previous; j >= floor && j >= bottom; j = delimiters_[size_t(j)].previous) {
                const Delimiter& opener = delimiters_[size_t(j)];
                if (opener.mark != closer.mark || !opener.canOpen) continue;
                if (closer.mark == u'~') {
                    if (opener.count != closer.count) continue;
                } else if ((opener.canClose || closer.canOpen) &&
                           (opener.originalCount + closer.originalCount) % 3 == 0 &&
                           !(opener.originalCount % 3 == 0 && closer.originalCount % 3 == 0)) {
                    continue;
                }
                found = j;
                break;
            }
            if (found < 0) {
                floor = current;
                if (!closer.canOpen) drop(current);
                ++current;
                continue;
            }
            Delimiter& opener = delimiters_[size_t(found)];
            int used = closer.count;
            int intent = Strikethrough;
            if (closer.mark != u'~') {
                used = (closer.count >= 2 && opener.count >= 2) ? 2 : 1;
                intent = used == 2 ? StronglyEmphasized : Emphasized;
            }
            atoms_[size_t(opener.atom)].length -= used;
            Atom& closerAtom = atoms_[size_t(closer.atom)];
            closerAtom.start += used;
            closerAtom.length -= used;
            spans_.push_back(IntentSpan{opener.atom + 1, closer.atom, intent});
            // Delimiters between the pair can no longer match.
            for (qsizetype j = closer.previous; j > found; j = delimiters_[size_t(j)].previous)
                delimiters_[size_t(j)].removed = true;
            closer.previous = found;
            opener.count -= used;
            closer.count -= used;
            if (opener.count == 0) {
                opener.removed = true;
                closer.previous = opener.previous;
            }
            if (closer.count == 0) {
                drop(current);
                ++current;
            }
        }
        delimiters_.resize(size_t(bottom));
    }

    // Adds to every atom's own intents (code) those of the spans over it.
    void applySpans() {
        for (const int intent : {Emphasized, StronglyEmphasized, Strikethrough}) {
            depthChange_.assign(atoms_.size() + 1, 0);
            for (const IntentSpan& span : spans_) {
                if (span.intent == intent) {
                    ++depthChange_[size_t(span.from)];
                    --depthChange_[size_t(span.to)];
                }
            }
            int depth = 0;
            for (size_t a = 0; a < atoms_.size(); ++a) {
                depth += depthChange_[a];
                if (depth > 0) atoms_[a].intents |= intent;
            }
        }
    }

    const QString& linkOf(const Atom& atom) const { return atom.link == noLink ? noAddress : links_[atom.link]; }

    // Whether the atom at `b` continues the run of the atom at `a`.
    bool sameRun(size_t a, size_t b) const {
        return atoms_[a].intents == atoms_[b].intents && linkOf(atoms_[a]) == linkOf(atoms_[b]);
    }

    // The runs, each text allocated once at its full size.
    QList<Run> runs() {
        applySpans();
        qsizetype count = 0;
        for (size_t a = 0, previous = 0; a < atoms_.size(); ++a) {
            if (atoms_[a].length == 0) continue;
            if (count == 0 || !sameRun(previous, a)) ++count;
            previous = a;
        }
        QList<Run> result;
        result.reserve(count);
        for (size_t a = 0; a < atoms_.size();) {
            if (atoms_[a].length == 0) {
                ++a;
                continue;
            }
            qsizetype length = 0;
            size_t end = a;
            for (; end < atoms_.size() && (atoms_[end].length == 0 || sameRun(a, end)); ++end)
                length += atoms_[end].length;
            QString text(length, Qt::Uninitialized);
            QChar* out = text.data();
            for (size_t k = a; k < end; ++k) {
                const Atom& atom = atoms_[k];
                std::copy_n(s_.data() + atom.start, atom.length, out);
                out += atom.length;
            }
            result.append(Run{std::move(text), atoms_[a].intents, linkOf(atoms_[a])});
            a = end;
        }
        return result;
    }

    QStringView s_;
    qsizetype i_ = 0;
    std::vector<Atom>& atoms_;
    std::vector<Delimiter>& delimiters_;
    std::vector<IntentSpan>& spans_;
    std::vector<Bracket>& brackets_;
    std::vector<int>& depthChange_;
    // The addresses of the links made, one per link.
    QStringList links_;
    const QString noAddress;
    // Link openers at stack positions below this one are inactive.
    qsizetype inactiveLinkOpeners_ = 0;
    // Backtick runs met by code-span look-aheads: the last position of each
    // length, by length; -1 for none.
    std::vector<qsizetype>& lastBacktickRun_;
    bool backticksScanned_ = false;
    bool lastIsMarker_ = false;
};

}  // namespace

QList<Run> parse(QStringView source) {
    thread_local Workspace workspace;
    return Parser(source, workspace).run();
}

QString plainText(QStringView source) {
    QString text;
    for (const Run& run : parse(source)) text += run.text;
    return text;
}

}  // namespace InlineMarkdown

const QList<InlineMarkdown::Run>& InlineMarkdownCache::parsed(const QString& source) {
    if (source_ != source) {
        value_ = InlineMarkdown::parse(source);
        source_ = source;
    }
    return value_;
}
