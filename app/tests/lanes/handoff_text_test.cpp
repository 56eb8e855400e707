/*
 * Checks the texts built when a chat is handed to another engine: trimming a transcript to a
 * budget, the diff section, titles, and the verdict read back from a reviewer's answer. Most tests
 * give literal input to one Handoff function and compare the result. The last one runs the pieces
 * together, from a real repository through the core, a thread state and a lane to the whole
 * prompt, which is compared with fixture files.
 */
#include <QRegularExpression>
#include <QtTest>

#include "bridge/CoreProxies.h"
#include "foundation/Graphemes.h"
#include "lanes/HandoffDiffReader.h"
#include "lanes/HandoffText.h"
#include "lanes/Lane.h"
#include "support/ChatTestSupport.h"
#include "support/GitRepository.h"
#include "support/TestRegistry.h"
#include "test_paths.h"

namespace {

using Item = ThreadState::Item;

// Short makers for transcript items. A user item opens a turn and the answers after it belong to
// that turn, which is what trimming counts.
Item user(const QString& id, const QString& text) { return Item::make(Item::user, id, text); }
Item answer(const QString& id, const QString& text) { return Item::make(Item::assistant, id, text); }
Item note(const QString& id) { return Item::make(Item::note, id, QStringLiteral("note")); }

// Each item's text, one per line: a render whose size is plain to count.
QString plainRender(const QList<Item>& items) {
    QStringList lines;
    for (const Item& item : items) lines.append(item.text);
    // The newlines count against the budget too: three items of 10 characters render as 32.
    return lines.join(QLatin1Char('\n'));
}

// Trimming is checked by ids, where the inserted marker shows up as handoff.omitted.
QStringList ids(const QList<Item>& items) {
    QStringList result;
    for (const Item& item : items) result.append(item.id);
    return result;
}

// The status is fixed to M, so each heading in the expected sections shows it. The counts are
// taken as given and need not match the diff.
ChangedFile changed(const QString& path, int additions, int deletions, const QString& diff) {
    return {path, QStringLiteral("M"), std::uint32_t(additions), std::uint32_t(deletions), diff};
}

// Lines count from 1 and the text ends in a newline; a count of 0 would still give one newline.
QString numberedLines(int count, const QString& prefix = QStringLiteral("+line ")) {
    QStringList lines;
    for (int i = 1; i <= count; ++i) lines.append(prefix + QString::number(i));
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// A fixture that cannot be opened gives an empty string, so the comparison with a prompt fails
// instead of the run stopping.
QString fixture(const QString& name) {
    QFile file(QString::fromStdString(KELVARAN_FIXTURES_DIR) + QLatin1Char('/') + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

// The texts that hand a chat to another engine, and the reviewer's verdict.
class HandoffTextTest : public QObject {
    Q_OBJECT

private slots:
    void trimKeepsTheFirstRequestAndTheNewestTurns_data() {
        QTest::addColumn<QList<Item>>("items");
        QTest::addColumn<int>("budget");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<int>("omitted");
        const QString turn(10, QLatin1Char('x'));
        // With no user item there is no first request to keep, so the list must come back whole,
        // even at a budget of 5.
        const QList<Item> none{note("n1"), answer("a1", turn), answer("a2", turn)};
        QTest::newRow("within the budget, without a user item") << none << 100 << QStringList{"n1", "a1", "a2"} << 0;
        QTest::newRow("over the budget, without a user item") << none << 5 << QStringList{"n1", "a1", "a2"} << 0;
        // The newest turn stays even when it alone is over the budget.
        QTest::newRow("one turn over the budget")
            << QList<Item>{note("n0"), user("u1", "go"), user("u2", QString(50, QLatin1Char('y'))), answer("a2", turn)}
            << 20 << QStringList{"u1", "handoff.omitted", "u2", "a2"} << 0;
        // Five turns after the request: with the request and the marker, two turns render
        // as 72 characters, three as 94.
        QList<Item> five{user("u0", "go")};
        // The request (2), a newline and the marker (25) make 28 characters. Each turn adds two
        // texts of 10 with a newline before each, 22 in all, hence 28 + 44 = 72 and 28 + 66 = 94.
        for (int i = 1; i <= 5; ++i)
            five << user(QStringLiteral("u%1").arg(i), turn) << answer(QStringLiteral("a%1").arg(i), turn);
        // The budget of 80 lies between those sizes, so two turns stay and 5 - 2 = 3 are omitted.
        QTest::newRow("the last two turns fit")
            << five << 80 << QStringList{"u0", "handoff.omitted", "u4", "a4", "u5", "a5"} << 3;
        // The whole list renders as 35 characters, over the budget of 30, so it is trimmed. u1 has
        // no answer but counts as the one omitted turn.
        QTest::newRow("a user item right after the request is a turn of its own")
            << QList<Item>{user("u0", "go"), user("u1", turn), user("u2", turn), answer("a2", turn)} << 30
            << QStringList{"u0", "handoff.omitted", "u2", "a2"} << 1;
    }
    void trimKeepsTheFirstRequestAndTheNewestTurns() {
        QFETCH(QList<Item>, items);
        QFETCH(int, budget);
        QFETCH(QStringList, kept);
        QFETCH(int, omitted);
        const Handoff::Trimmed trimmed = Handoff::trim(items, budget, plainRender);
        QCOMPARE(ids(trimmed.items), kept);
        // The count covers whole turns only. A note before the first request is dropped without
        // being counted, so the marker can appear with a count of 0.
        QCOMPARE(trimmed.omitted, omitted);
        // The marker stands second, straight after the request, where the gap is.
        if (kept.contains(QStringLiteral("handoff.omitted")))
            QCOMPARE(trimmed.items[1].text, QStringLiteral("_\u2026 earlier turns omitted_"));
    }

    // Characters are user-perceived: an emoji family and an accented letter count one each.
    void theBudgetCountsCharacters() {
        // Three emoji held together by zero-width joiners, and below it a letter with a combining
        // accent. Counted in code units they would be far more than two.
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        const QString accented = QStringLiteral("e\u0301");
        const QList<Item> items{user("u0", family + accented), answer("a0", QString(3, QLatin1Char('x')))};
        QCOMPARE(Handoff::trim(items, 6, plainRender).items, items);  // 2 + 1 + 3
        // One character less forces trimming, although the marker makes the result longer than the
        // original. The request and the newest turn stay whatever the budget.
        QCOMPARE(ids(Handoff::trim(items, 5, plainRender).items), (QStringList{"u0", "handoff.omitted", "a0"}));
    }

    void diffSections_data() {
        QTest::addColumn<QList<ChangedFile>>("files");
        QTest::addColumn<QString>("section");
        const QString folder = QStringLiteral("/w");
        QTest::newRow("no changes") << QList<ChangedFile>() << QStringLiteral("No uncommitted changes in `/w`.\n");
        // The totals and the heading use the counts of the ChangedFile. The minus is U+2212, not a
        // hyphen.
        QTest::newRow("one file") << QList<ChangedFile>{changed("a.txt", 3, 1, "@@ -1 +1,3 @@\n-a\n+b\n+c\n+d\n")}
                                  << QStringLiteral(
                                         "Uncommitted changes in `/w`: 1 file, +3 \u22121.\n"
                                         "\n### a.txt (M, +3 \u22121)\n```diff\n@@ -1 +1,3 @@\n-a\n+b\n+c\n+d\n```\n");
        // The diff holds a run of five backticks, so the fence takes six; with the usual three the
        // block would end early.
        QTest::newRow("a fence longer than the diff's backticks")
            << QList<ChangedFile>{changed("b.md", 1, 0, "+`````\n")}
            << QStringLiteral(
                   "Uncommitted changes in `/w`: 1 file, +1 \u22120.\n\n### b.md (M, +1 \u22120)\n``````diff\n"
                   "+`````\n``````\n");
        // A file with no diff line (a binary or empty file) is named and the list goes on.
        QTest::newRow("an empty diff")
            << QList<ChangedFile>{changed("logo.png", 0, 0, ""), changed("c.txt", 1, 0, "+c\n")}
            << QStringLiteral("Uncommitted changes in `/w`: 2 files, +1 \u22120.\n\n### logo.png (M, +0 \u22120)\n"
                              "\n### c.txt (M, +1 \u22120)\n```diff\n+c\n```\n");
    }
    void diffSections() {
        QFETCH(QList<ChangedFile>, files);
        QFETCH(QString, section);
        QCOMPARE(Handoff::diffSection(files, QStringLiteral("/w")), section);
    }

    void aLongDiffShowsItsFirst200Lines() {
        const QString section =
            Handoff::diffSection({changed("long.txt", 250, 0, numberedLines(250))}, QStringLiteral("/w"));
        QVERIFY(section.contains(QStringLiteral("+line 200\n\u2026 50 more lines\n```\n")));
        QVERIFY(!section.contains(QStringLiteral("+line 201")));
    }

    // Once the budget is spent, the rest are named: their count and at most 20 paths.
    void filesPastTheBudgetAreListed() {
        // Exactly 200 lines, so the line limit does not cut it; with about 74 characters a line,
        // close to 15,000 in all, it uses up the budget by itself.
        QList<ChangedFile> files{
            changed("big.txt", 200, 0, numberedLines(200, QStringLiteral("+") + QString(70, 'x')))};
        for (int i = 1; i <= 22; ++i) files.append(changed(QStringLiteral("f%1.txt").arg(i), 1, 0, "+x\n"));
        const QString section = Handoff::diffSection(files, QStringLiteral("/w"));
        QStringList first20;
        for (int i = 1; i <= 20; ++i) first20.append(QStringLiteral("f%1.txt").arg(i));
        // Twenty of the 22 paths are named, and the closing ellipsis stands for the other two.
        QVERIFY(section.endsWith(QStringLiteral("\n\u2026 22 more files not shown: ") + first20.join(", ") +
                                 QStringLiteral(", \u2026\n")));
        // The file that spends the budget is itself still shown.
        QVERIFY(section.contains(QStringLiteral("### big.txt")));
        // The budget does not cover everything: 400 characters are allowed on top, for such parts
        // as the list of names.
        QVERIFY(Graphemes(section).size() <= Handoff::diffBudget + 400);

        // With a single file left over the wording is singular and no ellipsis follows the path.
        const QString one = Handoff::diffSection({files[0], files[1]}, QStringLiteral("/w"));
        QVERIFY(one.endsWith(QStringLiteral("\n\u2026 1 more file not shown: f1.txt\n")));
    }

    void titles() {
        // An empty title is replaced by "New chat" before the wording of the kind is added.
        QCOMPARE(Handoff::title(Handoff::Kind::review, QString()), QStringLiteral("Review of New chat"));
        QCOMPARE(Handoff::title(Handoff::Kind::continue_, QString()), QStringLiteral("New chat (continued)"));
        QCOMPARE(Handoff::title(Handoff::Kind::review, QStringLiteral("Fix login")),
                 QStringLiteral("Review of Fix login"));
    }

    void verdicts_data() {
        QTest::addColumn<QString>("text");
        // The column holds a Verdict cast to int, with -1 for an empty optional.
        QTest::addColumn<int>("verdict");  // -1: none
        // The Markdown asterisks around the line are ignored, and so is the case of the letters.
        QTest::newRow("bold, any case") << "Findings.\n**Verdict: Approve**" << int(Handoff::Verdict::approve);
        QTest::newRow("in backticks") << "`VERDICT: reject`" << int(Handoff::Verdict::reject);
        QTest::newRow("changes with a space")
            << "VERDICT: changes requested" << int(Handoff::Verdict::changesRequested);
        // A hyphen works like a space between the words, and the blank lines at the end do not
        // hide the verdict.
        QTest::newRow("changes-requested") << "VERDICT: changes-requested\n\n"
                                           << int(Handoff::Verdict::changesRequested);
        QTest::newRow("a full stop is not trimmed") << "VERDICT: approve." << -1;
        QTest::newRow("no colon") << "Verdict - approve" << -1;
        // An unreadable last verdict cancels the approval above it; there is no falling back to an
        // earlier line.
        QTest::newRow("the last verdict line decides, unreadable") << "VERDICT: approve\nVERDICT: maybe" << -1;
        // Both a carriage return with newline and the Unicode line separator U+2028 end a line, so
        // the rejection is found as a line of its own.
        QTest::newRow("the last verdict line decides")
            << "VERDICT: approve\r\nmore\u2028VERDICT: reject" << int(Handoff::Verdict::reject);
        // Lines after the verdict that are not verdicts themselves do not matter.
        QTest::newRow("after other lines") << "VERDICT: approve\nThanks." << int(Handoff::Verdict::approve);
        QTest::newRow("nothing") << "" << -1;
    }
    void verdicts() {
        QFETCH(QString, text);
        QFETCH(int, verdict);
        const std::optional<Handoff::Verdict> read = Handoff::verdict(text);
        QCOMPARE(read ? int(*read) : -1, verdict);
    }

    // The prompts of both kinds for a chat in a git workspace with a change, as the real
    // core reads it, compared with the expected texts.
    void promptsMatchTheExpectedTexts() {
        ScratchHome home;
        QTemporaryDir data;
        QTemporaryDir folder;
        QVERIFY(makeRepository(folder.path()));
        QFile readme(folder.filePath(QStringLiteral("README")));
        // Appending keeps the committed content, so the change is an addition at the end of the
        // file.
        QVERIFY(readme.open(QIODevice::Append));
        readme.write("world\n");
        // Closing writes the buffered text to disk; before that git could still see README
        // unchanged.
        readme.close();
        const std::shared_ptr<Core> core = Core::open(data.path());
        // From here on the path is the one the core reports, because that is the text the prompts
        // contain and the normalising step looks for.
        const WorkspaceInfo workspace = core->openWorkspace(folder.path());

        ThreadConfig config;
        config.workspaceId = workspace.id;
        config.engine = Engine(Engine::claudeCode);
        config.cwd = workspace.path;
        // The lane below and the calls to Handoff::context use this same state, so its items have
        // to be in place before the prompts are built.
        auto state = std::make_shared<ThreadState>(config, workspace);
        state->appendItem(user(QStringLiteral("u1"), QStringLiteral("Greet the world in the README.")));
        state->appendItem(answer(QStringLiteral("a1"), QStringLiteral("Added a line with `world`.")));
        Lane lane(QStringLiteral("L"), workspace, state, Engine(Engine::claudeCode), workspace.path, std::nullopt,
                  std::nullopt, QStringLiteral("Greeting"));

        // The folder and the date differ from run to run, so both become placeholders as in the
        // fixtures. The text is taken by value because replace changes it in place.
        const auto normalised = [&](QString text) {
            // The multiline option lets the anchors match at each line; without it they would
            // match only at the ends of the whole prompt.
            static const QRegularExpression date(QStringLiteral("^- Date: .*$"), QRegularExpression::MultilineOption);
            return text.replace(workspace.path, QStringLiteral("<folder>"))
                .replace(date, QStringLiteral("- Date: <date>"));
        };
        const QString diff = Handoff::readDiffSection(workspace.path);
        // If the two readings differ, the test stops here, before a prompt comparison could fail
        // for that reason.
        QCOMPARE(diff, Handoff::diffSection(core->changes(workspace.path), workspace.path));
        QCOMPARE(normalised(Handoff::context(lane, *state, Handoff::Kind::continue_, diff)),
                 fixture(QStringLiteral("handoff_continue.md")));
        QCOMPARE(normalised(Handoff::context(lane, *state, Handoff::Kind::review, diff)),
                 fixture(QStringLiteral("handoff_review.md")));
        // Without a diff the heading is left out as well, not followed by an empty section.
        const QString withoutDiff = Handoff::context(lane, *state, Handoff::Kind::review, std::nullopt);
        QVERIFY(!withoutDiff.contains(QStringLiteral("## Diff")));
    }
};

ORMIVA_TEST_GUILESS_MAIN(HandoffTextTest)
#include "handoff_text_test.moc"
