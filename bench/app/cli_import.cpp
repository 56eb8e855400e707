// Reads an 8 MiB Codex configuration, one server whose arguments run over 100,000 lines and 10,000
// server tables, first with the TOML reader alone, then as the whole import scan of a home folder
// that holds it. Prints the median of several runs of each beside the load average, against the
// 1 s bound.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "Spread.h"
#include "connectors/CLIConfigImport.h"
#include "connectors/MinimalTOML.h"

namespace {

// Each array line is 69 bytes, so this count alone makes 6.9 MB of text. Raising it or the table
// count must still leave the text below CLIConfigImport::maximumFileSize, or there is no room left
// for the padding.
constexpr int kArrayLines = 100'000;
constexpr int kTables = 10'000;
constexpr int kRuns = 5;
constexpr double kBoundMs = 1000;

QByteArray configuration() {
    QByteArray text = "model = \"gpt-5\"\n\n[mcp_servers.big]\ncommand = \"npx\"\nargs = [\n";
    for (int i = 0; i < kArrayLines; ++i)
        text += "  \"--include=/srv/projects/alpha/module-" + QByteArray::number(i).rightJustified(6, '0') +
                "/src/**/*.ts\", # entry\n";
    text += "]\n";
    // Starts at 1 because the "big" server above is the first of the kTables servers. The names
    // run from s00001 to s09999.
    for (int i = 1; i < kTables; ++i) {
        const QByteArray name = "s" + QByteArray::number(i).rightJustified(5, '0');
        text += "\n[mcp_servers." + name + "]\ncommand = \"server-" + name + "\"\nargs = [\"-y\", \"pkg@1.0." +
                QByteArray::number(i) + "\"]\nenabled = true\n";
    }
    // Comment lines up to exactly the largest size the import reads.
    const QByteArray filler = "# " + QByteArray(76, 'x') + "\n";
    while (text.size() + filler.size() <= CLIConfigImport::maximumFileSize) text += filler;
    // Under 79 bytes, one filler line, are left here. With a limit of 8,388,608 bytes, the servers
    // take 7,828,862 and 7,085 filler lines bring the text to 8,388,577, so this adds "#" and 30
    // x's.
    text += "#" + QByteArray(CLIConfigImport::maximumFileSize - text.size() - 1, 'x');
    return text;
}

double loadAverage() {
    double load = 0;
    // getloadavg returns how many samples it stored, so anything but 1 is a failure and prints as
    // -1.00.
    return ::getloadavg(&load, 1) == 1 ? load : -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    const QByteArray text = configuration();
    // Opening a QFile for writing does not create missing folders, so .codex has to exist first.
    QDir(home.path()).mkpath(QStringLiteral(".codex"));
    QFile file(home.filePath(QStringLiteral(".codex/config.toml")));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return 2;
    // Flushes the buffered bytes to disk, since the scan opens the file by its path.
    file.close();

    std::vector<double> parse;
    std::vector<double> scan;
    qsizetype tables = 0;
    qsizetype servers = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        // The parsed result is a temporary, so its destruction falls inside the measured time. The
        // scan's result below lives to the end of the round, and its destruction is not timed.
        tables = qsizetype(MinimalTOML::read(std::string_view(text.constData(), text.size())).tables.size());
        parse.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        const CLIConfigImport::Scan result = CLIConfigImport::read(home.path());
        scan.push_back(timer.nsecsElapsed() / 1e6);
        servers = result.servers.size();
        // A warning ends the bench with 2, as a failed setup does, which keeps it apart from the 1
        // of a missed bound.
        if (!result.warnings.isEmpty()) {
            std::printf("unexpected warning: %s\n", qPrintable(result.warnings.first()));
            return 2;
        }
    }

    const Spread parsed = spread(parse);
    const Spread scanned = spread(scan);
    std::printf("cli import: config.toml of %lld bytes, %d array lines, %lld tables, %lld servers\n",
                qlonglong(text.size()), kArrayLines, qlonglong(tables), qlonglong(servers));
    std::printf("load average %.2f\n", loadAverage());
    std::printf("%-24s median %8.1f ms  slowest %8.1f ms\n", "TOML read", parsed.median, parsed.slowest);
    std::printf("%-24s median %8.1f ms  slowest %8.1f ms\n", "scan of the home folder", scanned.median,
                scanned.slowest);
    // Only the scan's median decides the exit code; the TOML time and the slowest runs are just
    // printed.
    const bool within = scanned.median <= kBoundMs;
    std::printf("bound %.0f ms for the scan: %s\n", kBoundMs, within ? "met" : "MISSED");
    return within ? 0 : 1;
}
