/*
 * Checks the functions that turn agent data into the page's words, without opening a window or
 * starting an engine. Qt Test pairs a slot with the one of the same name plus _data and runs it
 * once per row; QFETCH reads the row's inputs by column name and QTEST compares a result with the
 * column it names, so names and types have to agree in both. The rows do not depend on each other.
 * Only the date test touches shared state, the default locale.
 */
#include <QtTest>

#include "agentpages/AgentChatStatus.h"
#include "agentpages/AgentPageModel.h"
#include "agentpages/MemoryEditorModel.h"
#include "agentpages/RelativeTimeText.h"
#include "support/TestRegistry.h"

namespace {

using Status = ThreadState::Status;

// No value for askers means anyone may ask, while an empty list means no agent has been selected;
// the rows below keep the two apart.
Agent::Grants grants(bool canBeAsked, std::optional<QStringList> askers) { return {canBeAsked, {askers}}; }

}  // namespace

// The words of the agent views, each against a table: a chat's status word, how long ago it was
// active, who may ask the agent, and the memory's line count and date.
class AgentPageTextsTest : public QObject {
    Q_OBJECT

private slots:
    void statusWords_data() {
        QTest::addColumn<bool>("awaitsApproval");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("turnEnded");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("tone");
        QTest::newRow("approval wins over running")
            << true << int(Status::running) << 0 << false << "Needs you" << "accent";
        QTest::newRow("approval wins over an exit")
            << true << int(Status::exited) << 1 << true << "Needs you" << "accent";
        QTest::newRow("failed exit") << false << int(Status::exited) << 1 << true << "Failed" << "muted";
        // A negative code is a failure as well, so the code has to be tested for being other than
        // zero, not for being above it.
        QTest::newRow("killed") << false << int(Status::exited) << -9 << false << "Failed" << "muted";
        QTest::newRow("clean exit") << false << int(Status::exited) << 0 << true << "Exited" << "muted";
        QTest::newRow("starting") << false << int(Status::starting) << 0 << false << "Starting" << "muted";
        // An earlier ended turn does not make a running chat Done; in the two idle rows it decides
        // between Ready and Done.
        QTest::newRow("running") << false << int(Status::running) << 0 << true << "Working" << "working";
        QTest::newRow("idle, no turn yet") << false << int(Status::idle) << 0 << false << "Ready" << "muted";
        QTest::newRow("idle after a turn") << false << int(Status::idle) << 0 << true << "Done" << "muted";
    }
    void statusWords() {
        QFETCH(bool, awaitsApproval);
        QFETCH(int, kind);
        QFETCH(int, exitCode);
        QFETCH(bool, turnEnded);
        const AgentChatStatus status =
            AgentChatStatus::of(awaitsApproval, Status{Status::Kind(kind), exitCode}, turnEnded);
        QTEST(status.word, "word");
        QTEST(status.toneName(), "tone");
    }

    // Against a fixed moment in local time: the largest unit that differs, named where English
    // names it, else counted with its full name.
    void relativeTimes_data() {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QString>("text");
        // relativeTimes repeats this moment, and the two have to stay equal, as the dates are
        // offsets from it.
        const QDateTime now(QDate(2026, 3, 18), QTime(15, 30, 0));
        QTest::newRow("same moment") << now << "now";
        QTest::newRow("under a second") << now.addMSecs(-400) << "now";
        QTest::newRow("one second") << now.addSecs(-1) << "1 second ago";
        QTest::newRow("seconds") << now.addSecs(-42) << "42 seconds ago";
        QTest::newRow("one minute") << now.addSecs(-60) << "1 minute ago";
        // 310 seconds make 5 whole minutes; the 10 left over are dropped.
        QTest::newRow("minutes") << now.addSecs(-5 * 60 - 10) << "5 minutes ago";
        QTest::newRow("one hour") << now.addSecs(-3600) << "1 hour ago";
        // This is 19:30 on the day before, yet less than 24 hours back, so it is counted in hours;
        // the 26 hours of the next row hold one full day and read as yesterday.
        QTest::newRow("hours across midnight") << now.addSecs(-20 * 3600) << "20 hours ago";
        QTest::newRow("a day and more") << now.addSecs(-26 * 3600) << "yesterday";
        QTest::newRow("days") << now.addDays(-3) << "3 days ago";
        QTest::newRow("a week") << now.addDays(-8) << "last week";
        QTest::newRow("weeks") << now.addDays(-15) << "2 weeks ago";
        // From 11 February to 18 March is one full month and 7 days, so the month wins over the 5
        // full weeks.
        QTest::newRow("a month") << now.addDays(-35) << "last month";
        QTest::newRow("months") << now.addMonths(-4) << "4 months ago";
        QTest::newRow("a year") << now.addYears(-1).addDays(-3) << "last year";
        QTest::newRow("years") << now.addYears(-3) << "3 years ago";
        QTest::newRow("in minutes") << now.addSecs(5 * 60) << "in 5 minutes";
        QTest::newRow("tomorrow") << now.addDays(1) << "tomorrow";
        QTest::newRow("next week") << now.addDays(7) << "next week";
    }
    void relativeTimes() {
        QFETCH(QDateTime, date);
        const QDateTime now(QDate(2026, 3, 18), QTime(15, 30, 0));
        QTEST(RelativeTimeText::named(date, now), "text");
        // The same moments given in UTC read the same.
        QTEST(RelativeTimeText::named(date.toUTC(), now.toUTC()), "text");
    }

    void grantLabels_data() {
        QTest::addColumn<Agent::Grants>("grants");
        QTest::addColumn<QString>("label");
        QTest::newRow("new agent") << grants(true, std::nullopt) << "Anyone";
        QTest::newRow("disabled, anyone") << grants(false, std::nullopt) << "Questions disabled";
        QTest::newRow("disabled, a list") << grants(false, QStringList{"A"}) << "Questions disabled";
        QTest::newRow("empty list") << grants(true, QStringList()) << "No agents selected";
        QTest::newRow("one") << grants(true, QStringList{"A"}) << "1 selected agents";
        // The number is the length of the list, not of its distinct ids: A, B, A gives 3.
        QTest::newRow("a repeated id counts") << grants(true, QStringList{"A", "B", "A"}) << "3 selected agents";
    }
    void grantLabels() {
        QFETCH(Agent::Grants, grants);
        QTEST(AgentPageModel::grantLabel(grants), "label");
    }

    // Each menu choice changes only its own part of the grants.
    void grantChoices_data() {
        QTest::addColumn<Agent::Grants>("before");
        QTest::addColumn<QString>("key");
        QTest::addColumn<Agent::Grants>("after");
        // The accept key toggles: it turns true to false here and false to true in the next row.
        QTest::newRow("accept off keeps the askers")
            << grants(true, QStringList{"A"}) << "accept" << grants(false, QStringList{"A"});
        QTest::newRow("accept on") << grants(false, std::nullopt) << "accept" << grants(true, std::nullopt);
        QTest::newRow("anyone keeps accept off")
            << grants(false, QStringList{"A"}) << "anyone" << grants(false, std::nullopt);
        // Starts an empty selection even when ids were listed, so A and B are dropped rather than
        // kept.
        QTest::newRow("selected clears the list")
            << grants(true, QStringList{"A", "B"}) << "selected" << grants(true, QStringList());
        QTest::newRow("ticking while anyone")
            << grants(true, std::nullopt) << "agent:B" << grants(true, QStringList{"B"});
        QTest::newRow("ticking appends") << grants(true, QStringList{"A"}) << "agent:B"
                                         << grants(true, QStringList{"A", "B"});
        // Removing only the first A would leave B, A, and the agent would still be listed.
        QTest::newRow("unticking drops every copy")
            << grants(true, QStringList{"A", "B", "A"}) << "agent:A" << grants(true, QStringList{"B"});
    }
    void grantChoices() {
        QFETCH(Agent::Grants, before);
        QFETCH(QString, key);
        // Compares the whole Grants value, so a choice that also altered the other part fails.
        QTEST(AgentPageModel::chooseGrant(before, key), "after");
    }

    void lineCounts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("one word") << "word" << 1;
        // The count is the line feeds plus one, so 2 give 3 here; the empty text is the exception,
        // with 0.
        QTest::newRow("two lines and a final line feed") << "a\nb\n" << 3;
        QTest::newRow("only a line feed") << "\n" << 2;
        QTest::newRow("carriage returns are not line feeds") << "a\r\nb" << 2;
    }
    void lineCounts() {
        QFETCH(QString, text);
        QTEST(MemoryEditorModel::lineCount(text), "count");
    }

    // US English whatever the user's locale, in local time.
    void modificationDates() {
        // A default-built QLocale is a copy of the current default, kept to be put back at the
        // end.
        const QLocale before;
        // German writes dates differently, so a text built with the default locale would not
        // match.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(MemoryEditorModel::dateText(QDateTime(QDate(2025, 12, 3), QTime(16, 7))),
                 QStringLiteral("Dec 3, 2025 at 4:07 PM"));
        // Passed in UTC, yet expected as five minutes past local midnight: the value has to be
        // converted to local time before its date and hour are read.
        QCOMPARE(MemoryEditorModel::dateText(QDateTime(QDate(2025, 7, 14), QTime(0, 5)).toUTC()),
                 QStringLiteral("Jul 14, 2025 at 12:05 AM"));
        QLocale::setDefault(before);
    }
};

ORMIVA_TEST_GUILESS_MAIN(AgentPageTextsTest)
#include "agent_page_texts_test.moc"
