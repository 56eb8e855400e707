/*
 * Checks what the user sees and clicks against what the store really did: each test builds a store
 * over a fresh scratch folder and loads a QML scene onto it. In the approval tests a call is
 * started and left waiting, a banner button is clicked, and the call's outcome is compared with
 * the store's state, audit log or saved file. The outcome arrives through a callback into a shared
 * slot, so starting a call and awaiting its result are separate steps with the clicks in between.
 * The activity tests fill or damage the audit log directly and read the rows back through the
 * model.
 */
#include <QtTest>

#include "connectors/ConnectorActivityModel.h"
#include "connectors/ConnectorViewSupport.h"
#include "connectors/StoreTestSupport.h"
#include "support/TestRegistry.h"

#include <QFile>

// The chat's connector approval banner over real waiting calls to the everything server (a write
// tool under the "ask" policy), and the activity log over the store's audit log. Runs in a private
// D-Bus session with its own keyring.
namespace {

using Outcome = std::shared_ptr<std::optional<ConnectorStore::CallOutcome>>;

// A missing item yields "(none)", so a comparison fails with a readable value instead of crashing
// on a null pointer.
QString text(QQuickItem* item) { return item ? item->property("text").toString() : QStringLiteral("(none)"); }

// The button takes input: the call it answers has been on screen whole.
bool ready(const ConnectorViewScene& scene, const QString& button) {
    // The item is looked up once and only its enabled state is polled. A button that does not
    // exist therefore uses up the full 30 s and gives false.
    QQuickItem* item = scene.find(button);
    return QTest::qWaitFor([&] { return item && item->isEnabled(); }, 30000);
}

}  // namespace

class ConnectorBannerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> scratch_;

    // Both paths hang off scratch_, so init() must have run first, and two stores made within one
    // test would work on the same folders.
    std::unique_ptr<ConnectorStore> makeStore() {
        return std::make_unique<ConnectorStore>(
            scratch_->filePath(QStringLiteral("data")), ConnectorStore::defaultApprovalTimeoutNanoseconds,
            KeychainSecretStore::shared(), scratch_->filePath(QStringLiteral("programs")));
    }
    // Returns null when the QML fails to load, so callers check it before use. The scene works on
    // the caller's store: declare it after the store, as the tests do, so that it is destroyed
    // first.
    static std::unique_ptr<ConnectorViewScene> bannerScene(ConnectorStore& store, const Lane& lane) {
        auto scene = std::make_unique<ConnectorViewScene>(
            "ConnectorApprovalBanner", "store: root.store; laneId: \"" + lane.id().toUtf8() + "\"", 560, 200);
        if (!scene->load(&store)) return nullptr;
        return scene;
    }
    // Starts the write call and waits until it waits for the user.
    static Outcome ask(ConnectorStore& store, const Lane& lane, nlohmann::json args = nlohmann::json::object()) {
        // The slot is shared between the caller and the callback, so it stays valid if the call
        // ends after this function has returned, or after a failed check has already left the
        // test.
        auto outcome = std::make_shared<std::optional<ConnectorStore::CallOutcome>>();
        // Counted before the call starts, since other calls may already be waiting. With one
        // waiting, the wait below ends at two; testing merely for a nonempty list would end it at
        // once.
        const qsizetype waiting = store.pending().size();
        store.call(
            QStringLiteral("everything__toggle-simulated-logging"), args, lane, [] { return true; },
            [outcome](ConnectorStore::CallOutcome result) { *outcome = std::move(result); });
        // A call that ends without asking also stops the wait. A timeout only warns, and the empty
        // slot is still returned, so it is the caller's later checks that fail.
        if (!QTest::qWaitFor([&] { return store.pending().size() > waiting || outcome->has_value(); }, 60000))
            qWarning("the call neither asked nor ended within 60 s");
        return outcome;
    }
    // Turns the result into one comparable string: "ok" for success, the failure text for a
    // refused call, and "no outcome" when nothing arrived within 60 s.
    static QString awaitOutcome(const Outcome& outcome) {
        if (!QTest::qWaitFor([&] { return outcome->has_value(); }, 60000)) return QStringLiteral("no outcome");
        // The first dereference goes through the shared pointer, the second through the optional,
        // which is known to hold a value after the wait above.
        return callFailure(**outcome);
    }
    // Reads the policy from disk rather than from the store's memory, which proves that it was
    // saved. A file that cannot be opened counts as deny, so a comparison with allow fails. The
    // list must hold at least one connector.
    static Connector::WritePolicy storedPolicy(ConnectorStore& store) {
        QFile file(store.file());
        if (!file.open(QIODevice::ReadOnly)) return Connector::WritePolicy::deny;
        return Connector::decodeList(file.readAll()).first().writePolicy;
    }

private slots:
    // Runs before each test. Replacing the pointer also deletes the previous test's folder, so no
    // connectors or log entries carry over.
    void init() { scratch_ = std::make_unique<QTemporaryDir>(); }

    // Allow runs the call upstream; Deny refuses it and logs "Denied"; a second waiting call of
    // the chat shows once the first is decided, and another chat's call never shows.
    void allowAndDeny() {
        auto store = makeStore();
        Connector connector = everythingStdio(QStringLiteral("Everything"));
        store->add(connector, {});
        const auto lane = chatLane(QStringLiteral("Chat"));
        const auto other = chatLane(QStringLiteral("Other"));
        auto scene = bannerScene(*store, *lane);
        QVERIFY(scene);
        QVERIFY(!scene->view()->isVisible());

        // Asked before the chat's own calls, so it stands first among the waiting ones; a banner
        // that simply took the first waiting call would show it.
        const Outcome elsewhere = ask(*store, *other);
        QVERIFY(!scene->view()->isVisible());
        // The note argument tells the two calls apart in the banner: this one's summary ends in
        // "note: first", while the second's is the bare tool name.
        const Outcome first = ask(*store, *lane, {{"note", "first"}});
        const Outcome second = ask(*store, *lane);
        QVERIFY(scene->view()->isVisible());
        QCOMPARE(text(scene->find(QStringLiteral("connectorApprovalTitle"))),
                 QStringLiteral("Everything needs your approval"));
        QCOMPARE(text(scene->find(QStringLiteral("connectorApprovalSummary"))),
                 QStringLiteral("toggle-simulated-logging \u00B7 note: first"));
        QVERIFY(ready(*scene, QStringLiteral("connectorAllow")));
        // The calls were asked in the order elsewhere, first, second, so index 1 is the one on
        // screen. It is checked after the button is enabled, because that is when the call counts
        // as seen.
        QVERIFY(store->approvalSeen(store->pending().value(1).id));
        QVERIFY(!scene->find(QStringLiteral("connectorReadHint"))->isVisible());
        scene->screenshots(QStringLiteral("banner"));

        QVERIFY(scene->click(QStringLiteral("connectorAllow")));
        QCOMPARE(awaitOutcome(first), QStringLiteral("ok"));
        QVERIFY(!resultText(**first).isEmpty());
        QVERIFY(scene->view()->isVisible());
        QCOMPARE(text(scene->find(QStringLiteral("connectorApprovalSummary"))),
                 QStringLiteral("toggle-simulated-logging"));

        QVERIFY(scene->click(QStringLiteral("connectorDeny")));
        QCOMPARE(awaitOutcome(second), QStringLiteral("tool: Connector call denied"));
        // Checked before the other chat's call is cancelled below, so the newest log entry is the
        // one just denied by the button.
        QVERIFY(std::holds_alternative<ConnectorCall::Denied>(store->audit().calls().last().outcome));
        QVERIFY(!scene->view()->isVisible());
        QVERIFY(!elsewhere->has_value());
        // Cancelling ends the other chat's call with the same message as Deny, which shows it was
        // still waiting untouched through both decisions.
        store->cancel(other->id());
        QCOMPARE(awaitOutcome(elsewhere), QStringLiteral("tool: Connector call denied"));
        store->shutdown();
    }

    // "Allow always" writes "allow" into connectors.json; when that file cannot be written (a folder
    // took its place after loading) the banner stays, the policy too, and "Allow" still works.
    void allowAlways() {
        auto store = makeStore();
        store->add(everythingStdio(QStringLiteral("Everything")), {});
        const auto lane = chatLane(QStringLiteral("Chat"));
        auto scene = bannerScene(*store, *lane);
        QVERIFY(scene);

        // Done only after the connector was added, so the store already holds it in memory. The
        // real file is kept under another name to be put back for the second half.
        QVERIFY(QFile::rename(store->file(), store->file() + QStringLiteral(".moved")));
        QVERIFY(QDir().mkpath(store->file()));
        const Outcome blocked = ask(*store, *lane);
        QVERIFY(ready(*scene, QStringLiteral("connectorAllowAlways")));
        QVERIFY(scene->click(QStringLiteral("connectorAllowAlways")));
        QCOMPARE(store->error(), std::optional<QString>(QLatin1String(ConnectorStore::saveFailure)));
        QVERIFY(scene->view()->isVisible());
        QVERIFY(!blocked->has_value());
        QCOMPARE(store->connectors().first().writePolicy, Connector::WritePolicy::ask);
        // The failed save left the same call waiting, so it can still be allowed once without any
        // change of policy.
        QVERIFY(scene->click(QStringLiteral("connectorAllow")));
        QCOMPARE(awaitOutcome(blocked), QStringLiteral("ok"));
        QVERIFY(!scene->view()->isVisible());

        // The folder has to go first, because QFile::rename does not overwrite an existing target.
        QVERIFY(QDir(store->file()).removeRecursively());
        QVERIFY(QFile::rename(store->file() + QStringLiteral(".moved"), store->file()));
        const Outcome always = ask(*store, *lane);
        QVERIFY(ready(*scene, QStringLiteral("connectorAllowAlways")));
        QVERIFY(scene->click(QStringLiteral("connectorAllowAlways")));
        QCOMPARE(awaitOutcome(always), QStringLiteral("ok"));
        QCOMPARE(storedPolicy(*store), Connector::WritePolicy::allow);
        // Nobody clicks during this call: it can end with "ok" only if the new policy lets it
        // through without asking.
        QCOMPARE(callFailure(awaitCall(*store, QStringLiteral("everything__toggle-simulated-logging"),
                                       nlohmann::json::object(), *lane)),
                 QStringLiteral("ok"));
        QVERIFY(!scene->view()->isVisible());
        store->shutdown();
    }

    // A stored secret inside the arguments reads "[redacted]"; hidden characters show as escapes; a
    // long summary shows whole, scrolling beyond six lines, and neither Allow nor Allow always lets
    // the call run until its end has been on screen.
    void summaryIsRedactedAndReadToTheEnd() {
        auto store = makeStore();
        Connector connector = everythingStdio(QStringLiteral("Everything"));
        // The secret is set before the connector is added, so the store knows the value it has to
        // redact. std::get throws if the transport is not Stdio.
        std::get<Connector::Stdio>(connector.transport)
            .env.insert(QStringLiteral("API_TOKEN"), QStringLiteral("sk-banner-secret"));
        store->add(connector, {});
        const auto lane = chatLane(QStringLiteral("Chat"));
        auto scene = bannerScene(*store, *lane);
        QVERIFY(scene);
        // U+2028 is a line separator and U+202E a right-to-left override; drawn raw, they could
        // break or reorder the text the user is asked to approve.
        nlohmann::json args{{"token", "sk-banner-secret"}, {"hidden", "a\u2028b\u202Ec"}};
        // Six values of 90 characters make 540 before names and separators, enough to push the
        // text past six lines at this scene's width.
        for (int index = 0; index < 6; ++index) args["long" + std::to_string(index)] = std::string(90, 'x');
        const Outcome waiting = ask(*store, *lane, args);
        QQuickItem* summary = scene->find(QStringLiteral("connectorApprovalSummary"));
        QQuickItem* body = scene->find(QStringLiteral("connectorApprovalSummaryText"));
        QQuickItem* view = scene->find(QStringLiteral("connectorApprovalSummaryView"));
        QVERIFY(summary && body && view);
        QVERIFY(text(summary).contains(QLatin1String("token: [redacted]")));
        QVERIFY(!text(summary).contains(QLatin1String("sk-banner-secret")));
        QVERIFY(text(summary).contains(QLatin1String("hidden: a\\u{2028}b\\u{202E}c")));
        // Ties the checks on the summary to the text element itself; together with the truncation
        // check below, it means nothing was cut from what the user can read.
        QCOMPARE(text(body), text(summary));
        QVERIFY(!body->property("truncated").toBool());
        QVERIFY(body->property("lineCount").toInt() > 6);
        QVERIFY(view->property("scrolls").toBool());

        // Drawn and not read to its end: the call cannot be allowed, by either button.
        QVERIFY(QQuickTest::qWaitForPolish(scene->scene.window.get(), 30000));
        QVERIFY(scene->find(QStringLiteral("connectorReadHint"))->isVisible());
        QVERIFY(!scene->find(QStringLiteral("connectorAllow"))->isEnabled());
        QVERIFY(!scene->find(QStringLiteral("connectorAllowAlways"))->isEnabled());
        scene->screenshots(QStringLiteral("banner-long"));
        for (const char* button : {"connectorAllow", "connectorAllowAlways"}) {
            QQuickItem* item = scene->find(QLatin1String(button));
            // The press is sent to the window at the button's centre, so a disabled button is
            // tested with a real mouse event.
            QTest::mouseClick(scene->scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(item));
        }
        QCOMPARE(store->pending().size(), 1);
        QVERIFY(!waiting->has_value());

        // Clicking gives the view keyboard focus, without which the End key would not scroll it.
        QVERIFY(scene->click(view));
        QTRY_VERIFY(view->hasActiveFocus());
        scene->key(Qt::Key_End);
        QVERIFY(ready(*scene, QStringLiteral("connectorAllow")));
        QVERIFY(!scene->find(QStringLiteral("connectorReadHint"))->isVisible());
        scene->screenshots(QStringLiteral("banner-long-read"));
        QVERIFY(scene->click(QStringLiteral("connectorAllow")));
        QCOMPARE(awaitOutcome(waiting), QStringLiteral("ok"));
        store->shutdown();
    }

    // 60 logged calls show as 50 rows, newest first; a new call comes in at the top in place.
    void activityShowsTheLastFifty() {
        auto store = makeStore();
        // The great height leaves 60 units for each of the 50 rows, so that they can be counted as
        // shown items.
        auto scene = std::make_unique<ConnectorViewScene>("ConnectorActivity", "audit: root.audit", 560, 3000);
        QVERIFY(scene->load(store.get(), &store->audit()));
        QVERIFY(scene->find(QStringLiteral("activityEmpty"))->isVisible());
        scene->screenshots(QStringLiteral("activity-empty"));
        // Times run from one hour ago in steps of a second, so the entries are distinct and in
        // rising order.
        const double start = ConnectorCall::now() - 3600;
        for (int index = 0; index < 60; ++index) {
            ConnectorCall::Outcome outcome = ConnectorCall::Ok{1234};
            if (index % 3 == 1) outcome = ConnectorCall::Error{QStringLiteral("Upstream failed %1").arg(index)};
            if (index % 3 == 2) outcome = ConnectorCall::Denied{};
            store->audit().record(ConnectorCall::make(QStringLiteral("Everything"), QStringLiteral("tool%1").arg(index),
                                                      QStringLiteral("Chat"), outcome, std::nullopt, start + index));
        }
        auto* activity = qobject_cast<ConnectorActivityModel*>(scene->model("activity"));
        QAbstractItemModelTester tester(activity);
        QCOMPARE(activity->rowCount(), 50);
        QList<QQuickItem*> rows = shownItems(scene->view(), QStringLiteral("activityRow"));
        QCOMPARE(rows.size(), 50);
        QVERIFY(!scene->find(QStringLiteral("activityEmpty"))->isVisible());
        // Of tool0 to tool59 the last fifty are tool10 to tool59, and row r shows tool 59 - r: row
        // 0 is tool59, row 49 is tool10.
        QCOMPARE(activity->data(activity->index(0), ConnectorActivityModel::TitleRole).toString(),
                 QStringLiteral("Everything \u00B7 tool59"));
        QCOMPARE(activity->data(activity->index(49), ConnectorActivityModel::TitleRole).toString(),
                 QStringLiteral("Everything \u00B7 tool10"));
        // tool57: ok, tool58: error, tool59: denied.
        const QList<QPair<QString, QString>> outcomes{
            {"Denied", "muted"}, {"Error", "danger"}, {"OK \u00B7 1234 ms", "success"}};
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(activity->data(activity->index(row), ConnectorActivityModel::OutcomeRole).toString(),
                     outcomes[row].first);
            QCOMPARE(activity->data(activity->index(row), ConnectorActivityModel::ToneRole).toString(),
                     outcomes[row].second);
        }
        QCOMPARE(activity->data(activity->index(1), ConnectorActivityModel::FailureRole).toString(),
                 QStringLiteral("Upstream failed 58"));
        const QTime at = store->audit().calls().last().time().toLocalTime().time();
        const QString shown = activity->data(activity->index(0), ConnectorActivityModel::TimeRole).toString();
        // The minute is padded to two digits, so 7 is looked for as "07". The hour is left out of
        // the check because its form depends on the locale.
        QVERIFY2(shown.contains(QString::number(at.minute()).rightJustified(2, u'0')), qPrintable(shown));
        // Hours and minutes, no seconds.
        QVERIFY2(shown.count(u':') + shown.count(u'.') <= 1, qPrintable(shown));

        // A persistent index follows its entry, here tool59, through row insertions but becomes
        // invalid on a model reset. Moving to row 1 below therefore proves that the new call was
        // inserted above it.
        QPersistentModelIndex kept = activity->index(0);
        QSignalSpy resets(activity, &QAbstractItemModel::modelReset);
        store->audit().record(ConnectorCall::make(QStringLiteral("Everything"), QStringLiteral("tool60"),
                                                  QStringLiteral("Chat"), ConnectorCall::Ok{5}));
        // The count stays at the limit, so the oldest shown row drops out as the new one comes in.
        QCOMPARE(activity->rowCount(), 50);
        QCOMPARE(activity->data(activity->index(0), ConnectorActivityModel::TitleRole).toString(),
                 QStringLiteral("Everything \u00B7 tool60"));
        QCOMPARE(kept.row(), 1);
        QCOMPARE(resets.size(), 0);
        scene->screenshots(QStringLiteral("activity"));
    }

    // An unreadable log shows its error and the empty text.
    void unreadableLog() {
        const QString data = scratch_->filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data));
        QFile file(QDir(data).filePath(QLatin1String(AuditStore::fileName)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not json");
        // Closing flushes the bytes to disk before the store is made and reads the log.
        file.close();
        auto store = makeStore();
        auto scene = std::make_unique<ConnectorViewScene>("ConnectorActivity", "audit: root.audit", 560, 300);
        QVERIFY(scene->load(store.get(), &store->audit()));
        QCOMPARE(text(scene->find(QStringLiteral("activityError"))), QLatin1String(AuditStore::readFailure));
        QVERIFY(scene->find(QStringLiteral("activityEmpty"))->isVisible());
    }
};

ORMIVA_TEST_MAIN(ConnectorBannerTest)
#include "connector_banner_test.moc"
