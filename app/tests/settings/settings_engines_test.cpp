#include <QTemporaryDir>
#include <QtTest>

#include "coreclient/CoreClient.h"
#include "engines/EngineBinaryName.h"
#include "settings/SettingsPage.h"
#include "settings/SettingsScene.h"
#include "support/DetectedClient.h"
#include "support/SignInProbes.h"
#include "support/TestRegistry.h"

// The Engines form over real core clients: one that finds no engine, and one whose claude,
// codex and opencode are fixture programs answering their sign-in probes (signed in with a
// detail, signed out, unknown; held back while a refresh runs) beside a terminal-only kimi.
namespace {

constexpr int deadline = 60000;

const QByteArray kBody = R"(
 SettingsView {
  objectName: "view"
  anchors.fill: parent
  anchors.margins: 12
  client: root.client
 }
)";

}  // namespace

class SettingsEnginesTest : public QObject {
    Q_OBJECT

    QTemporaryDir runtimeDir_;
    QTemporaryDir bareData_;
    QTemporaryDir data_;
    std::unique_ptr<SignInProbes> probes_;
    std::unique_ptr<CoreClient> bare_;
    std::unique_ptr<CoreClient> client_;

    std::unique_ptr<SettingsScene> open(CoreClient* client) {
        auto scene = std::make_unique<SettingsScene>();
        if (!scene->load(kBody, 900, 1300, {{QStringLiteral("client"), QVariant::fromValue<QObject*>(client)}}))
            return nullptr;
        if (!scene->click(QStringLiteral("section-Engines"))) return nullptr;
        return scene;
    }
    static QQuickItem* row(SettingsScene& scene, const QString& name) { return scene.shown(name); }
    static QString part(SettingsScene& scene, const QString& rowName, const QString& partName) {
        return SettingsScene::text(scene.within(row(scene, rowName), partName));
    }
    // The rows of a group, top to bottom, by object name.
    static QStringList rowsOf(SettingsScene& scene, const QString& prefix) {
        QList<QQuickItem*> rows;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            for (QQuickItem* child : item->childItems()) {
                if (child->isVisible() && child->objectName().startsWith(prefix)) rows << child;
                walk(child);
            }
        };
        walk(scene.find(QStringLiteral("form")));
        std::sort(rows.begin(), rows.end(),
                  [](QQuickItem* a, QQuickItem* b) { return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y(); });
        QStringList names;
        for (QQuickItem* item : rows) names << item->objectName().mid(prefix.size());
        return names;
    }

private slots:
    void initTestCase() {
        qputenv("XDG_RUNTIME_DIR", runtimeDir_.path().toLocal8Bit());
        probes_ = std::make_unique<SignInProbes>();
        bare_ = detectedClient(bareData_.path());
        QVERIFY(bare_);
        QVERIFY(bare_->engines().isEmpty());

        QVERIFY(probes_->answer(QStringLiteral("auth-status"), R"({"loggedIn": true, "email": "ann@example.com"})"));
        QVERIFY(probes_->answer(QStringLiteral("auth-list"), "Something odd happened\n"));
        QVERIFY(probes_->answer(QStringLiteral("login-status"), "Not logged in\n"));
        for (const char* variable : {"QV_ENGINE_BINARY_CLAUDE", "QV_ENGINE_BINARY_CODEX", "QV_ENGINE_BINARY_OPENCODE",
                                     "QV_ENGINE_BINARY_KIMI"})
            SignInProbes::install(variable);
        client_ = detectedClient(data_.path());
        QVERIFY(client_);
        QCOMPARE(client_->engines().size(), 4);
    }
    void cleanupTestCase() {
        client_.reset();
        bare_.reset();
    }

    // No engine found: only the notice in Detected, and all ten known engines under Not found in
    // their fixed order, each naming its binary.
    void noEngines() {
        auto scene = open(bare_.get());
        QVERIFY(scene);
        QVERIFY(scene->shown(QStringLiteral("noEngines")));
        QVERIFY(!scene->shown(QStringLiteral("allInstalled")));
        QStringList expected;
        for (const Engine& engine : knownEngines()) expected << binaryName(engine);
        QCOMPARE(rowsOf(*scene, QStringLiteral("missing-")), expected);
        QCOMPARE(part(*scene, QStringLiteral("missing-cursor-agent"), QStringLiteral("rowDetail")),
                 QStringLiteral("Binary cursor-agent is not on your PATH"));
        scene->screenshots(QStringLiteral("engines-none"));
    }

    // Badges and sign-in states as the probes answer; login steps unfolded for one engine only; a
    // refresh shows "Checking" until the new answer, then that answer alone.
    void detectedEngines() {
        auto scene = open(client_.get());
        QVERIFY(scene);
        QCOMPARE(rowsOf(*scene, QStringLiteral("engine-")), (QStringList{"claude", "codex", "opencode", "kimi"}));
        const QString claude = QStringLiteral("engine-claude");
        const QString codex = QStringLiteral("engine-codex");
        const QString opencode = QStringLiteral("engine-opencode");
        const QString kimi = QStringLiteral("engine-kimi");
        QTRY_COMPARE_WITH_TIMEOUT(part(*scene, claude, QStringLiteral("authState")), QStringLiteral("Signed in"),
                                  deadline);
        QCOMPARE(part(*scene, claude, QStringLiteral("authDetail")), QStringLiteral("ann@example.com"));
        QTRY_COMPARE_WITH_TIMEOUT(part(*scene, codex, QStringLiteral("authState")), QStringLiteral("Not signed in"),
                                  deadline);
        QTRY_COMPARE_WITH_TIMEOUT(part(*scene, opencode, QStringLiteral("authState")), QStringLiteral("Status unknown"),
                                  deadline);
        QVERIFY(!scene->within(row(*scene, opencode), QStringLiteral("authDetail")));
        // Paths are set in the code font and cut in the middle.
        QQuickItem* path = scene->within(row(*scene, claude), QStringLiteral("rowDetail"));
        QCOMPARE(SettingsScene::text(path), client_->engines()[0].binaryPath);
        QCOMPARE(path->property("elide").toInt(), int(Qt::ElideMiddle));
        // A chat engine shows Chat then Terminal; the terminal-only one Terminal alone.
        QVERIFY(scene->within(row(*scene, claude), QStringLiteral("chatBadge")));
        QVERIFY(scene->within(row(*scene, claude), QStringLiteral("terminalBadge")));
        QVERIFY(!scene->within(row(*scene, kimi), QStringLiteral("chatBadge")));
        QVERIFY(scene->within(row(*scene, kimi), QStringLiteral("terminalBadge")));
        QCOMPARE(rowsOf(*scene, QStringLiteral("missing-")),
                 (QStringList{"cursor-agent", "grok", "droid", "copilot", "gemini", "muse"}));

        QQuickItem* steps = scene->within(row(*scene, codex), QStringLiteral("loginStepsToggle"));
        QCOMPARE(SettingsScene::text(steps), QStringLiteral("Show login steps"));
        QVERIFY(!scene->within(row(*scene, codex), QStringLiteral("loginSteps")));
        QVERIFY(scene->click(steps));
        QCOMPARE(SettingsScene::text(steps), QStringLiteral("Hide login steps"));
        QCOMPARE(part(*scene, codex, QStringLiteral("loginSteps")), QStringLiteral("run codex login"));
        QCOMPARE(scene->find<QQuickItem>(QStringLiteral("view"))->property("page").value<SettingsPage*>()->loginSteps(),
                 QStringList{QStringLiteral("codex")});
        scene->screenshots(QStringLiteral("engines-answered"));
        QVERIFY(scene->click(steps));
        QCOMPARE(SettingsScene::text(steps), QStringLiteral("Show login steps"));
        QVERIFY(!scene->within(row(*scene, codex), QStringLiteral("loginSteps")));

        // The core stops a probe after 8 s, so a held one is answered right after what the user
        // sees while it runs (and one quick picture).
        struct Refresh {
            QString row, probe;
            QByteArray answer;
            QString state, detail;
        };
        const QList<Refresh> refreshes{
            {codex, QStringLiteral("login-status"), "Logged in using ChatGPT\n", QStringLiteral("Signed in"),
             QStringLiteral("Logged in using ChatGPT")},
            {claude, QStringLiteral("auth-status"), R"({"loggedIn": true})", QStringLiteral("Signed in"), QString()},
        };
        for (const Refresh& refresh : refreshes) {
            probes_->hold(refresh.probe);
            QVERIFY(scene->click(scene->within(row(*scene, refresh.row), QStringLiteral("refreshAuth"))));
            QCOMPARE(part(*scene, refresh.row, QStringLiteral("authState")), QStringLiteral("Checking"));
            if (refresh.row == codex) scene->scene.screenshot(QStringLiteral("settings-engines-checking-dark"));
            QVERIFY(probes_->release(refresh.probe, 1, refresh.answer));
            QTRY_COMPARE_WITH_TIMEOUT(part(*scene, refresh.row, QStringLiteral("authState")), refresh.state, deadline);
            // The new answer alone: claude's earlier detail is gone.
            QCOMPARE(part(*scene, refresh.row, QStringLiteral("authDetail")), refresh.detail);
        }
    }
};

ORMIVA_TEST_MAIN(SettingsEnginesTest)

#include "settings_engines_test.moc"
