/*
 * Shows the engine cards in an offscreen scene over two real core clients, one that finds no
 * engine and one that finds five fixture programs. The order of setup matters: the bare client is
 * detected before the fixtures are installed, and the probe answers are in place before the second
 * client starts probing. A probe without a prepared answer is held until the test releases it,
 * which lets the test look at a card in the middle of a check. The tests read each card through
 * its named parts and compare what is visible with the state of the client.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <QtTest>

#include "coreclient/CoreClient.h"
#include "design/Theme.h"
#include "engines/EngineBinaryName.h"
#include "foundation/AppSettings.h"
#include "sessions/EngineCards.h"
#include "support/DetectedClient.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/SignInProbes.h"
#include "support/TestRegistry.h"

namespace {

// In milliseconds, for waits that depend on probe programs being started and answering; waits on
// the scene alone use Qt Test's default.
constexpr int deadline = 60000;

// The cards get the window's width less 24, so 536 at first and 496 once a test narrows the window
// to 520.
const QByteArray kScene = R"(
import QtQuick
import Ormiva

Window {
    id: window
    required property CoreClient client
    width: 560
    height: 560
    color: Theme.surface0

    EngineCards {
        objectName: "cards"
        x: 12
        y: 12
        width: window.width - 24
        client: window.client
    }
}
)";

}  // namespace

// The engine cards over a real core client whose engines are fixture programs with sign-in
// probes the test answers or holds back; the install texts as a table.
class EngineCardsTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    // Members are destroyed in reverse order, so the clients, the settings and the theme go before
    // the directories they were given.
    QTemporaryDir runtimeDir_;
    QTemporaryDir bareData_;
    QTemporaryDir data_;
    SignInProbes probes_;
    std::unique_ptr<CoreClient> bare_;
    std::unique_ptr<CoreClient> client_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<Theme> theme_;

    static QQuickItem* card(const QmlScene& scene, const QString& binary) {
        return scene.find(QStringLiteral("engineCard_") + binary);
    }
    // Part names repeat from card to card, so the search stays inside one card. A missing part
    // ends the run, so that it cannot pass for a hidden one in checks that expect something not to
    // be visible.
    static QQuickItem* part(const QmlScene& scene, const QString& binary, const QString& name) {
        QQuickItem* found = QmlScene::findItems(card(scene, binary), name).value(0);
        if (!found) qFatal("no %s on the %s card", qPrintable(name), qPrintable(binary));
        return found;
    }
    // The sign-in line as the card shows it; empty when it shows none.
    static QString signIn(const QmlScene& scene, const QString& binary) {
        // The state is shown either as a plain line or as a hint, and the hint has a full and a
        // cut form. For both forms the source is returned, which still has the back quotes that
        // the displayed text leaves out.
        if (QQuickItem* line = part(scene, binary, QStringLiteral("signIn")); line->isVisible())
            return line->property("text").toString();
        QQuickItem* hint = part(scene, binary, QStringLiteral("signInHint"));
        if (hint->isVisible() || part(scene, binary, QStringLiteral("signInHintCut"))->isVisible())
            return hint->property("source").toString();
        return {};
    }
    // Returns null when the scene does not load, after logging why, so callers check the pointer
    // before using it.
    std::unique_ptr<QmlScene> sceneOver(CoreClient* client) {
        auto scene = std::make_unique<QmlScene>();
        if (!scene->load(kScene, {{QStringLiteral("client"), QVariant::fromValue(client)}})) {
            qWarning() << scene->error;
            return nullptr;
        }
        return scene;
    }

private slots:
    void initTestCase() {
        // Set before either client is created, so that both run with this directory.
        qputenv("XDG_RUNTIME_DIR", runtimeDir_.path().toLocal8Bit());
        settings_ = std::make_unique<AppSettings>(home_.filePath(QStringLiteral("settings")));
        theme_ = std::make_unique<Theme>(settings_.get(), nullptr);
        settings_->setAppearance(QStringLiteral("dark"));
        // Must come before the fixtures are installed below, or this client would find engines
        // too.
        bare_ = detectedClient(bareData_.path());
        QVERIFY(bare_);
        QVERIFY(bare_->engines().isEmpty());

        // Claude Code signed in, Codex held back, Cursor Agent undecided, OpenCode signed out,
        // Kimi Code installed as a terminal-only engine.
        QVERIFY(probes_.answer(QStringLiteral("auth-status"), R"({"loggedIn": true, "email": "ann@example.com"})"));
        // This text matches no known answer, so the card must show an unknown status and quote the
        // text as its reason.
        QVERIFY(probes_.answer(QStringLiteral("status"), "Something odd happened\n"));
        QVERIFY(probes_.answer(QStringLiteral("auth-list"), "0 credentials\n"));
        // No answer is prepared for "login-status", the probe of Codex, so it is held from the
        // start. Kimi Code has no probe at all.
        for (const char* variable :
             {"QV_ENGINE_BINARY_CLAUDE", "QV_ENGINE_BINARY_CODEX", "QV_ENGINE_BINARY_CURSOR_AGENT",
              "QV_ENGINE_BINARY_OPENCODE", "QV_ENGINE_BINARY_KIMI"})
            SignInProbes::install(variable);
        client_ = detectedClient(data_.path());
        QVERIFY(client_);
        QCOMPARE(client_->engines().size(), 5);
    }
    void cleanupTestCase() {
        // The clients go first, while the runtime and data directories still exist.
        client_.reset();
        bare_.reset();
    }

    void installTextsAsTable() {
        const QList<QPair<Engine, QString>> cases{
            {Engine(Engine::claudeCode), QStringLiteral("npm i -g @anthropic-ai/claude-code")},
            {Engine(Engine::codex), QStringLiteral("npm i -g @openai/codex")},
            {Engine(Engine::cursorAgent), QStringLiteral("curl https://cursor.com/install -fsS | bash")},
            {Engine(Engine::grokBuild), QStringLiteral("See https://x.ai for the Grok Build CLI")},
            {Engine(Engine::openCode), QStringLiteral("curl -fsSL https://opencode.ai/install | bash")},
            {Engine(Engine::droid), QStringLiteral("curl -fsSL https://app.factory.ai/cli | sh")},
            {Engine(Engine::copilot), QStringLiteral("npm i -g @github/copilot")},
            {Engine(Engine::geminiCli), QStringLiteral("npm i -g @google/gemini-cli")},
            {Engine(Engine::kimiCode), QStringLiteral("curl -fsSL https://code.kimi.com/install.sh | bash")},
            {Engine(Engine::museCode), QStringLiteral("curl -fsSL https://muse.dev/install.sh | bash")},
            {Engine(Engine::other, QStringLiteral("aider")), QString()},
        };
        // An engine outside the known set has no install text, whatever its name, so the prefix is
        // left with nothing after it.
        for (const auto& [engine, text] : cases) QCOMPARE(EngineCards::install(engine), text);
        QCOMPARE(QStringLiteral("Install: ") + EngineCards::install(Engine(Engine::other, QStringLiteral("x"))),
                 QStringLiteral("Install: "));
    }

    // Nothing installed: all ten cards in the fixed order, each with its install text and the
    // copy button, no lane kind and no sign-in line.
    void withNoEngineEveryCardOffersItsInstall() {
        std::unique_ptr<QmlScene> scene = sceneOver(bare_.get());
        QVERIFY(scene);
        // Starting below zero lets the first card pass the order check even at the top left
        // corner.
        qreal lastY = -1;
        qreal lastX = -1;
        for (const Engine& engine : knownEngines()) {
            const QString name = binaryName(engine);
            QQuickItem* item = card(*scene, name);
            QVERIFY2(item, qPrintable(name));
            const QPointF at = item->mapToScene({0, 0});
            // Reading order: each card is either in a lower row than the one before it or further
            // right in the same row.
            QVERIFY2(at.y() > lastY || (at.y() == lastY && at.x() > lastX), qPrintable(name));
            lastY = at.y();
            lastX = at.x();
            QCOMPARE(item->height(), 84.0);
            QQuickItem* install = part(*scene, name, QStringLiteral("installText"));
            QVERIFY(install->isVisible());
            QCOMPARE(install->property("text").toString(), EngineCards::install(engine));
            QVERIFY(part(*scene, name, QStringLiteral("copyInstall"))->isVisible());
            QVERIFY(!part(*scene, name, QStringLiteral("checkSignIn"))->isVisible());
            QVERIFY(!part(*scene, name, QStringLiteral("laneKind"))->isVisible());
            QCOMPARE(signIn(*scene, name), QString());
        }
        // Two columns of at least 250 points fit in 536.
        QCOMPARE(card(*scene, QStringLiteral("codex"))->mapToScene({0, 0}).y(),
                 card(*scene, QStringLiteral("claude"))->mapToScene({0, 0}).y());
    }

    // Each sign-in state as its line, the lane kinds, an entry of an engine not installed
    // ignored, the re-check with overlapping probes, and the copied install text.
    void cardsFollowTheClient() {
        std::unique_ptr<QmlScene> scene = sceneOver(client_.get());
        QVERIFY(scene);
        const QString checking = QStringLiteral("Checking sign-in");

        // Codex's start-up probe is held: no entry, so "Checking sign-in".
        QTRY_VERIFY_WITH_TIMEOUT(probes_.held(QStringLiteral("login-status"), 1), deadline);
        // Five engines are installed but only four have an entry, because the probe of Codex is
        // still held.
        QTRY_COMPARE_WITH_TIMEOUT(client_->auth().size(), 4, deadline);
        QCOMPARE(signIn(*scene, QStringLiteral("codex")), checking);
        QVERIFY(probes_.release(QStringLiteral("login-status"), 1, "Logged in using ChatGPT\n"));
        QTRY_COMPARE_WITH_TIMEOUT(signIn(*scene, QStringLiteral("codex")), QStringLiteral("Signed in"), deadline);

        struct Case {
            const char* binary;
            const char* laneKind;
            const char* signIn;
            const char* reason;
        };
        // Neither unknown status counts as signed out. Cursor Agent's reason carries the command,
        // its exit and its output, while Kimi Code's says that there is no probe to run.
        const QList<Case> cases{
            {"claude", "Terminal and chat", "Signed in", ""},
            {"codex", "Terminal and chat", "Signed in", ""},
            {"cursor-agent", "Terminal and chat", "Status unknown",
             "cursor-agent status (exit Some(0)): Something odd happened"},
            {"opencode", "Terminal and chat", "Not signed in · run `opencode auth login`", ""},
            {"kimi", "Terminal only", "Status unknown", "no documented read-only sign-in probe for this CLI"},
        };
        for (const Case& test : cases) {
            const QString name = QString::fromLatin1(test.binary);
            QCOMPARE(part(*scene, name, QStringLiteral("laneKind"))->property("text").toString(),
                     QString::fromUtf8(test.laneKind));
            QCOMPARE(signIn(*scene, name), QString::fromUtf8(test.signIn));
            // The property is read whether or not the reason is visible, so an empty string here
            // means that no reason is set.
            QCOMPARE(part(*scene, name, QStringLiteral("signInReason"))->property("text").toString(),
                     QString::fromUtf8(test.reason));
            QVERIFY(part(*scene, name, QStringLiteral("checkSignIn"))->isVisible());
            QVERIFY(!part(*scene, name, QStringLiteral("installText"))->isVisible());
        }
        // Too long for its card, the hint ends in "…" on its one line, the whole of it on hover.
        QQuickItem* cut = part(*scene, QStringLiteral("opencode"), QStringLiteral("signInHintCut"));
        QVERIFY(cut->isVisible());
        QVERIFY(!part(*scene, QStringLiteral("opencode"), QStringLiteral("signInHint"))->isVisible());
        QVERIFY(cut->property("truncated").toBool());
        // A height under two line spacings proves a single line without depending on the font's
        // exact size.
        QVERIFY(cut->height() < 2 * QFontMetricsF(cut->property("font").value<QFont>()).lineSpacing());
        QTest::mouseMove(scene->window.get(), QmlScene::centre(cut));
        QTRY_VERIFY(QmlScene::showsText(scene->window->contentItem(),
                                        QStringLiteral("Not signed in · run opencode auth login")));
        scene->screenshot(QStringLiteral("engine-cards-cut-hint"));
        // With room for it, the hint's commands show as code: the line reads without its back quotes.
        scene->window->setWidth(520);  // one column, as wide as the window
        QQuickItem* hint = part(*scene, QStringLiteral("opencode"), QStringLiteral("signInHint"));
        QTRY_VERIFY(hint->isVisible());
        QVERIFY(!cut->isVisible());
        QCOMPARE(hint->property("text").toString(), QStringLiteral("Not signed in · run opencode auth login"));
        QVERIFY(hint->height() < 2 * QFontMetricsF(hint->property("font").value<QFont>()).lineSpacing());
        // Back to two columns, so that the steps and screenshots below see the layout the test
        // began with.
        scene->window->setWidth(560);

        // A sign-in state of an engine that is not installed leaves its card as it was.
        client_->refreshAuth(Engine(Engine::droid));
        // Waiting for the entry matters: checked any earlier, the card would look unchanged simply
        // because nothing had arrived.
        QTRY_VERIFY_WITH_TIMEOUT(client_->auth().contains(QStringLiteral("droid")), deadline);
        QVERIFY(part(*scene, QStringLiteral("droid"), QStringLiteral("installText"))->isVisible());
        QCOMPARE(signIn(*scene, QStringLiteral("droid")), QString());

        // "Check sign-in again", twice: "Checking sign-in" at once, and only the second
        // probe's answer lands, whichever order they end in.
        QStringList shown;
        // Declared after the list, so it is destroyed first and ends the connection before the
        // list that the lambda writes to is gone.
        QObject context;
        // The cards follow each change before this hears of it.
        connect(client_.get(), &CoreClient::authChanged, &context,
                [&] { shown.append(signIn(*scene, QStringLiteral("codex"))); });
        QQuickItem* check = part(*scene, QStringLiteral("codex"), QStringLiteral("checkSignIn"));
        QTest::mouseClick(scene->window.get(), Qt::LeftButton, {}, QmlScene::centre(check));
        // Compared without waiting: the click itself must clear the old state, before any probe
        // has answered.
        QCOMPARE(signIn(*scene, QStringLiteral("codex")), checking);
        // The second probe must be running before the next click, so that the two overlap and each
        // can be released by its number; number 1 was the start-up probe.
        QTRY_VERIFY_WITH_TIMEOUT(probes_.held(QStringLiteral("login-status"), 2), deadline);
        QTest::mouseClick(scene->window.get(), Qt::LeftButton, {}, QmlScene::centre(check));
        QTRY_VERIFY_WITH_TIMEOUT(probes_.held(QStringLiteral("login-status"), 3), deadline);
        // The older probe is released first and claims a sign-in. Its answer must be dropped,
        // because a newer check has started since.
        QVERIFY(probes_.release(QStringLiteral("login-status"), 2, "Logged in using ChatGPT\n"));
        QVERIFY(probes_.release(QStringLiteral("login-status"), 3, "Not logged in\n"));
        const QString signedOut = QStringLiteral("Not signed in · run `codex login`");
        QTRY_COMPARE_WITH_TIMEOUT(signIn(*scene, QStringLiteral("codex")), signedOut, deadline);
        // The final state alone would not reveal a brief wrong one, so each line shown at a change
        // is recorded and searched.
        QVERIFY2(!shown.contains(QStringLiteral("Signed in")), qPrintable(shown.join(QStringLiteral(" | "))));

        // Copy: the clipboard holds the install text alone, as plain text.
        auto* before = new QMimeData;
        // Rich text is placed on the clipboard first, so that the check of formats shows the copy
        // replacing the whole content and not just the text. The clipboard takes ownership of this
        // object.
        before->setHtml(QStringLiteral("<b>earlier</b>"));
        before->setText(QStringLiteral("earlier"));
        QGuiApplication::clipboard()->setMimeData(before);
        QQuickItem* copy = part(*scene, QStringLiteral("grok"), QStringLiteral("copyInstall"));
        QTest::mouseClick(scene->window.get(), Qt::LeftButton, {}, QmlScene::centre(copy));
        const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(copied->formats(), QStringList{QStringLiteral("text/plain")});
        QCOMPARE(copied->text(), QStringLiteral("See https://x.ai for the Grok Build CLI"));
        // Copying the install text must not start a sign-in check on the card of an engine that is
        // not installed.
        QCOMPARE(signIn(*scene, QStringLiteral("grok")), QString());

        // Colours may still be changing after the last step or a switch of appearance, so each
        // screenshot waits until the fills have settled.
        QTRY_VERIFY(QmlScene::fillsSettled(scene->window->contentItem()));
        scene->screenshot(QStringLiteral("engine-cards-dark"));
        settings_->setAppearance(QStringLiteral("light"));
        QTRY_VERIFY(QmlScene::fillsSettled(scene->window->contentItem()));
        scene->screenshot(QStringLiteral("engine-cards-light"));
        // The settings are shared by the whole test object, so the appearance chosen in
        // initTestCase is restored.
        settings_->setAppearance(QStringLiteral("dark"));
    }
};

ORMIVA_TEST_MAIN(EngineCardsTest)
#include "engine_cards_test.moc"
