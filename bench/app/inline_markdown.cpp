// Parses inputs that make naive inline-markdown parsers quadratic, at 1,000
// and at 10,000 repetitions of their pattern: a linear parser takes about ten
// times as long for the larger one, a quadratic one about a hundred times.
// Exits with 1 when a pattern's ratio misses the bound it prints.
#include <QElapsedTimer>
#include <QString>

#include <cmath>
#include <cstdio>
#include <functional>

#include "LoadAverage.h"
#include "markdown/InlineMarkdown.h"

namespace {

// Ten times the input in about ten times the time: a parse that keeps a linear
// cost per character, with room for the cache misses of the larger text.
constexpr double kBoundRatio = 13.0;

struct Case {
    const char* name;
    std::function<QString(int)> text;
};

QString repeated(const QString& piece, int n) { return piece.repeated(n); }

// Backtick runs of every length from 1 up, each once, about 4n characters in all.
QString backtickRuns(int n) {
    QString text;
    const int longest = int(std::sqrt(8.0 * n));
    for (int length = 1; length <= longest; ++length) text += u'e' + QString(length, u'`');
    return text;
}

const Case cases[] = {
    {"\"[a](\" repeated", [](int n) { return repeated(u"[a]("_qs, n); }},
    {"unclosed links \"[a](b\"", [](int n) { return repeated(u"[a](b"_qs, n); }},
    {"unclosed links \"[a](<b\"", [](int n) { return repeated(u"[a](<b"_qs, n); }},
    {"\"[ (](\" (title in parentheses)", [](int n) { return repeated(u"[ (]("_qs, n); }},
    {"\"<\" and \"<a\" (autolinks)", [](int n) { return repeated(u"<a <"_qs, n); }},
    {"image openers, then links", [](int n) { return repeated(u"!["_qs, n) + repeated(u"[a](b) "_qs, n); }},
    {"nested brackets", [](int n) { return repeated(u"["_qs, n) + u'a' + repeated(u"]"_qs, n); }},
    {"nested strong emphasis", [](int n) { return repeated(u"*a **a "_qs, n) + u'b' + repeated(u" a** a*"_qs, n); }},
    {"nested emphasis", [](int n) { return repeated(u"*a "_qs, n) + repeated(u" a*"_qs, n); }},
    {"emphasis closers without openers", [](int n) { return repeated(u"a_ "_qs, n); }},
    {"emphasis openers without closers", [](int n) { return repeated(u"_a "_qs, n); }},
    {"mismatched openers and closers", [](int n) { return repeated(u"*a_ "_qs, n); }},
    {"openers and closers multiple of 3", [](int n) { return u"a**b"_qs + repeated(u"c* "_qs, n); }},
    {"link openers and emphasis closers", [](int n) { return repeated(u"[ a_"_qs, n); }},
    {"backtick runs of every length", backtickRuns},
    // A tenth of the repetitions: a paragraph of about 9,500 and 95,000 characters.
    {"ordinary answer text",
     [](int n) {
         return repeated(u"Run `make test` and read **the log** in [the notes](https://example.com/a_(b)); "_qs
                         u"*then* fix it. "_qs,
                         n / 10);
     }},
};

double millisecondsPerParse(const QString& text) {
    QElapsedTimer timer;
    int parses = 0;
    qsizetype runs = 0;
    timer.start();
    do {
        runs += InlineMarkdown::parse(text).size();
        ++parses;
    } while (timer.elapsed() < 200 && parses < 1000);
    const double ms = timer.nsecsElapsed() / 1e6 / parses;
    return runs >= 0 ? ms : 0;
}

}  // namespace

int main() {
    const int small = 1000;
    const int large = 10000;
    std::printf("(load average before: %.2f)\n", loadAverage());
    std::printf("%-36s %10s %12s %10s %12s %7s\n", "input", "chars", "ms/parse", "chars", "ms/parse", "ratio");
    std::printf("%-36s %23s %23s %7s\n", "", "(1,000 repetitions)", "(10,000 repetitions)", "bound");
    int misses = 0;
    for (const Case& c : cases) {
        const QString a = c.text(small);
        const QString b = c.text(large);
        const double ta = millisecondsPerParse(a);
        const double tb = millisecondsPerParse(b);
        const bool within = tb / ta <= kBoundRatio;
        misses += within ? 0 : 1;
        std::printf("%-36s %10lld %12.3f %10lld %12.3f %6.1fx %5.0fx %s\n", c.name, static_cast<long long>(a.size()),
                    ta, static_cast<long long>(b.size()), tb, tb / ta, kBoundRatio, within ? "PASS" : "MISS");
    }
    std::printf("(load average at end: %.2f)\n", loadAverage());
    return misses == 0 ? 0 : 1;
}
