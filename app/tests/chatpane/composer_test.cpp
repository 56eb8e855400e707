#include <QSignalSpy>
#include <QtTest>

#include "agents/AgentStore.h"
#include "agents/AskService.h"
#include "chatpane/Composer.h"
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "dictation/Dictation.h"
#include "lanes/LaneStore.h"
#include "support/ScratchHome.h"
#include "support/SpeechAudio.h"
#include "support/TestLane.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

namespace {

// The question service takes a message when it names "@Ann", as the real one does for
// an agent of that name: it empties the chat's draft and attachments.
class TestAsks : public AskService {
public:
    // Refers to the log of the store that owns this service, so questions appear in order among
    // the other entries.
    QStringList& log;
    // Set by Fixture after the store is built; a text with "@Ann" must not arrive before that,
    // since the state is used unchecked.
    std::shared_ptr<ThreadState> state;
    explicit TestAsks(QStringList& log) : log(log) {}
    // False leaves the text to the composer, which goes on to treat it as a command or a message.
    // True means the text is taken, and the draft and attachments are already gone.
    bool sendMention(const QString& text, Lane&) override {
        if (!AskService::prose(text).contains(QLatin1String("@Ann"))) return false;
        log << QStringLiteral("ask ") + text;
        state->setDraft(QString());
        state->setAttachments({});
        return true;
    }
};

class TestAgents : public AgentStore {
public:
    QList<Agent> list;
    QList<Agent> agents() const override { return list; }
};

// Tells three cases apart: no value at all leaves the setting unchanged, a value holding nothing
// clears it ("none"), and otherwise the new text is shown.
QString choice(const std::optional<LaneStore::Choice>& value) {
    if (!value) return QStringLiteral("unchanged");
    return value->value_or(QStringLiteral("none"));
}

// Records what the composer asks of the lanes; a worktree move waits for the test.
class RecordingLaneStore : public LaneStore {
public:
    QStringList log;
    TestAsks& askService;
    // The completion of the last move asked for. A test calls it with the new state for success,
    // or with nullptr for failure.
    std::function<void(std::shared_ptr<ThreadState>)> pendingMove;

    // The base class is built before log, so TestAsks receives a reference to a member that does
    // not exist yet. Its constructor may store that reference but must not write to it. The cast
    // holds because the service passed to the base is the TestAsks made here.
    RecordingLaneStore()
        : LaneStore(QString(), std::make_unique<TestAsks>(log)), askService(static_cast<TestAsks&>(asks())) {}
    void scheduleSave() override { log << QStringLiteral("save"); }
    void saveNow() override { log << QStringLiteral("save now"); }
    void composerEdited(Lane&) override { log << QStringLiteral("edited"); }
    // Makes no lane and does not call the callback, so whatever the composer does once a lane
    // exists does not run here.
    void newThreadLane(const WorkspaceInfo& workspace, const Engine&, const QString& task, bool useWorktree,
                       ApprovalMode mode, const QString&, const std::optional<QString>& model,
                       const std::optional<QString>&, std::function<void(Lane*)>) override {
        // The arguments are filled in by one arg() call, so a "%1" inside a task would be kept as
        // text and not replaced by a later argument.
        log << QStringLiteral("new %1 task=%2 worktree=%3 mode=%4 model=%5")
                   .arg(workspace.id, task, QString::number(useWorktree), QString::number(int(mode)),
                        model.value_or(QStringLiteral("none")));
    }
    // Engine and mode are logged just as given or unchanged, while model and effort show their
    // value, since for these clearing differs from leaving alone.
    void restartThread(Lane&, const std::optional<Engine>& engine, const std::optional<Choice>& model,
                       const std::optional<Choice>& effort, const std::optional<ApprovalMode>& mode) override {
        log << QStringLiteral("restart engine=%1 model=%2 effort=%3 mode=%4")
                   .arg(engine ? QStringLiteral("given") : QStringLiteral("unchanged"), choice(model), choice(effort),
                        mode ? QStringLiteral("given") : QStringLiteral("unchanged"));
    }
    // Logs the request and returns with the move still open, which lets a test look at the
    // composer in between.
    void moveToWorktree(Lane&, const QString& task,
                        std::function<void(std::shared_ptr<ThreadState>)> completion) override {
        log << QStringLiteral("move ") + task;
        pendingMove = std::move(completion);
    }
};

}  // namespace

class ComposerTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    // The working directory of the chats. It holds src/main.cpp, the file mentioned in
    // acceptingSuggestions().
    TreeFixture project_;
    TreeFixture data_;
    std::unique_ptr<CoreClient> client_;

    // The composer is declared after the objects it refers to, so it is destroyed before them.
    struct Fixture {
        RecordingLaneStore store;
        TestLane lane;
        TestAgents agents;
        SuggestionModel suggest;
        std::shared_ptr<ThreadState> state;
        std::unique_ptr<Composer> composer;
        // A short name for the store's log and not a copy; it has to come after store.
        QStringList& log = store.log;

        Fixture(CoreClient& client, const QString& cwd) {
            lane.cwdValue = cwd;
            state = newState(cwd, log, QStringLiteral("start"));
            // The question service must empty the same draft that the composer reads.
            store.askService.state = state;
            agents.list = {agentNamed("A1", "Ann Lee")};
            composer = std::make_unique<Composer>(state, lane, suggest, store, client, agents);
            // The lambdas keep a pointer to this Fixture, so it must stay where it was built; the
            // tests create it as a local variable and do not move it.
            QObject::connect(composer.get(), &Composer::attachmentsRequested,
                             [this](const QUrl& folder) { log << QStringLiteral("panel ") + folder.toLocalFile(); });
            QObject::connect(composer.get(), &Composer::changesToggled, [this] { log << QStringLiteral("changes"); });
        }

        // A chat whose engine start is recorded as `entry` and then refused.
        static std::shared_ptr<ThreadState> newState(const QString& cwd, QStringList& log, const QString& entry) {
            ThreadConfig config;
            config.workspaceId = QStringLiteral("ws");
            config.cwd = cwd;
            auto state = std::make_shared<ThreadState>(config, WorkspaceInfo{QStringLiteral("ws"), cwd, {}, {}});
            // The log is captured by reference and must outlive the state, while entry is copied.
            // The future is ready with false, so the start counts as refused and nothing takes the
            // message out of the draft.
            state->startProcess = [&log, entry] {
                log << entry;
                return QtFuture::makeReadyFuture(false);
            };
            return state;
        }

        static Agent agentNamed(const char* id, const char* name) {
            Agent agent;
            agent.id = QString::fromLatin1(id);
            agent.name = QString::fromLatin1(name);
            agent.engine = QStringLiteral("claude");
            return agent;
        }

        void submit(const QString& draft) {
            state->setDraft(draft);
            composer->submit();
        }
    };

    // Once models are reported, "/model" asks the client to switch in place instead of restarting
    // the chat. No current model is named.
    void reportModels(ThreadState& state) {
        ThreadEvent::sessionModels models;
        models.available = {{QStringLiteral("claude-sonnet"), QStringLiteral("Sonnet"), std::nullopt, std::nullopt},
                            {QStringLiteral("claude-opus"), QStringLiteral("Opus"), std::nullopt, std::nullopt}};
        state.apply(ThreadEvent(models), false);
    }

private slots:
    void initTestCase() {
        client_ = std::make_unique<CoreClient>(data_.root());
        project_.file("src/main.cpp");
    }

    void submitting_data() {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<QStringList>("attachments");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QString>("draftAfter");
        QTest::addColumn<QStringList>("attachmentsAfter");
        // The rows all begin with this attachment, so the last column shows whether the draft's
        // handling touched it.
        const QStringList files{QStringLiteral("/tmp/a.txt")};
        // Stands for the project directory; submitting() puts the real path in.
        const QString cwd = QStringLiteral("<cwd>");
        // The refused start leaves text and file in place, yet a save still follows it.
        QTest::newRow("text") << "hello" << files << QStringList{"start", "save"} << "hello" << files;
        QTest::newRow("only blanks") << " \n\t " << files << QStringList() << " \n\t " << files;
        // No "start" here: the service takes the text, empties draft and attachments, and the
        // composer just saves.
        QTest::newRow("question to an agent")
            << "@Ann Lee look at this" << files << QStringList{"ask @Ann Lee look at this", "save"} << ""
            << QStringList();
        // Questions are looked for before commands, so "/new @Ann" is asked and opens no new chat.
        QTest::newRow("question before a command")
            << "/new @Ann" << files << QStringList{"ask /new @Ann", "save"} << "" << QStringList();
        // The blanks after the name give an empty task. The draft is cleared, but the attachments
        // stay with this chat.
        QTest::newRow("new") << "/new  " << files << QStringList{"new ws task= worktree=0 mode=0 model=none"} << ""
                             << files;
        QTest::newRow("spaces after the slash")
            << "/  new" << files << QStringList{"new ws task= worktree=0 mode=0 model=none"} << "" << files;
        // Command names are case-sensitive, so "/New" goes out as an ordinary message, just like a
        // command the app does not know.
        QTest::newRow("New is no command") << "/New" << files << QStringList{"start", "save"} << "/New" << files;
        QTest::newRow("engine command") << "/compact" << files << QStringList{"start", "save"} << "/compact" << files;
        QTest::newRow("lone slash") << "/" << files << QStringList{"start", "save"} << "/" << files;
        QTest::newRow("mode") << "/mode AUTO" << files << QStringList{"save"} << "" << files;
        // The second space is enough for the word not to match. As with an unknown mode, nothing
        // is sent or saved and the draft stays for correction.
        QTest::newRow("mode with two spaces") << "/mode  auto" << files << QStringList() << "/mode  auto" << files;
        QTest::newRow("unknown mode") << "/mode banana" << files << QStringList() << "/mode banana" << files;
        QTest::newRow("model default")
            << "/model default" << files
            << QStringList{"restart engine=unchanged model=none effort=unchanged mode=unchanged"} << "" << files;
        QTest::newRow("model alone")
            << "/model" << files << QStringList{"restart engine=unchanged model=none effort=unchanged mode=unchanged"}
            << "" << files;
        // The label "Opus" becomes the model name "opus"; a name that is not in the table is
        // passed on as typed.
        QTest::newRow("model by label")
            << "/model Opus" << files
            << QStringList{"restart engine=unchanged model=opus effort=unchanged mode=unchanged"} << "" << files;
        QTest::newRow("model not in the table")
            << "/model my-model" << files
            << QStringList{"restart engine=unchanged model=my-model effort=unchanged mode=unchanged"} << "" << files;
        // A leading dash could be read as a command-line option, so no restart takes place, though
        // the draft is cleared.
        QTest::newRow("model read as an option") << "/model --help" << files << QStringList() << "" << files;
        QTest::newRow("attach") << "/attach" << files << QStringList{"panel " + cwd} << "" << files;
        QTest::newRow("changes") << "/changes" << files << QStringList{"changes"} << "" << files;
        QTest::newRow("stop without a conversation") << "/stop" << files << QStringList() << "" << files;
        // The one command in this table that drops the attachments too.
        QTest::newRow("clear") << "/clear" << files << QStringList() << "" << QStringList();
    }

    void submitting() {
        QFETCH(QString, draft);
        QFETCH(QStringList, attachments);
        QFETCH(QStringList, log);
        QFETCH(QString, draftAfter);
        QFETCH(QStringList, attachmentsAfter);
        Fixture f(*client_, project_.root());
        f.state->setAttachments(attachments);
        f.submit(draft);
        // Runs the event loop for a moment, so entries that arrive late are in the log, including
        // ones that should not be there.
        QTest::qWait(10);
        log.replaceInStrings(QStringLiteral("<cwd>"), project_.root());
        QCOMPARE(f.log, log);
        QCOMPARE(f.state->draft(), draftAfter);
        QCOMPARE(f.state->attachments(), attachmentsAfter);
    }

    void modeWordsSetTheMode_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("mode");
        for (const char* word : {"supervised", "s"}) QTest::newRow(word) << word << int(ApprovalMode::supervised);
        // "E", like "FullAccess" below, shows that the case of a mode word does not matter.
        for (const char* word : {"edits", "E", "accept-edits", "acceptedits"})
            QTest::newRow(word) << word << int(ApprovalMode::acceptEdits);
        for (const char* word : {"auto", "a"}) QTest::newRow(word) << word << int(ApprovalMode::auto_);
        for (const char* word : {"full", "f", "full-access", "FullAccess"})
            QTest::newRow(word) << word << int(ApprovalMode::fullAccess);
    }

    void modeWordsSetTheMode() {
        QFETCH(QString, word);
        QFETCH(int, mode);
        Fixture f(*client_, project_.root());
        // Start from a mode other than the expected one, so that a command without effect fails.
        // For "s" the chat goes from auto to supervised; for "a" it is first put on supervised and
        // goes to auto.
        f.state->setMode(ApprovalMode::auto_);
        if (ApprovalMode(mode) == ApprovalMode::auto_) f.state->setMode(ApprovalMode::supervised);
        f.submit("/mode " + word);
        QCOMPARE(int(f.state->mode()), mode);
        QCOMPARE(f.state->draft(), QString());
    }

    void reportedModelsSwitchInPlace() {
        Fixture f(*client_, project_.root());
        reportModels(*f.state);
        client_->setLastError(std::nullopt);
        f.submit("/model sonnet");
        // No engine runs here, so the client refuses, which shows it was asked.
        QCOMPARE(client_->lastError(), std::optional<QString>("This agent has not reported an available model list."));
        // Case is ignored when matching a reported model. The text of the error tells the outcomes
        // apart: a matched name reaches the client's switch, while "gpt-5" matches neither model
        // and gets the message about choosing from the list.
        f.submit("/model claude-OPUS");
        QCOMPARE(client_->lastError(), std::optional<QString>("This agent has not reported an available model list."));
        f.submit("/model gpt-5");
        QCOMPARE(client_->lastError(), std::optional<QString>("Choose a model from the agent's available list."));
        // The draft is cleared even when the model is refused, and none of the three attempts
        // restarted the chat or sent a message.
        QCOMPARE(f.state->draft(), QString());
        QCOMPARE(f.log, QStringList());
        // "default" names no reported model, so it still restarts the chat with the model cleared.
        f.submit("/model default");
        QCOMPARE(f.log, QStringList{"restart engine=unchanged model=none effort=unchanged mode=unchanged"});
    }

    void aModelTextThatReadsAsAnOptionIsRefused() {
        Fixture f(*client_, project_.root());
        // reportedModelsSwitchInPlace() leaves this very message on the shared client; without
        // clearing it the check below could pass on the old text.
        client_->setLastError(std::nullopt);
        f.submit("/model -m");
        QCOMPARE(client_->lastError(), std::optional<QString>("Choose a model from the agent's available list."));
        QCOMPARE(f.log, QStringList());
    }

    void theFirstMessageNamesTheChat() {
        Fixture f(*client_, project_.root());
        // The 58 letters, the newline turned into a space and the accented e make 60 visible
        // characters but 61 QChars. The title ends there, with the accent still on its letter.
        const QString first = QString(58, QLatin1Char('x')) + QStringLiteral("\ne\u0301 and more");
        f.submit(first);
        QCOMPARE(f.lane.titleValue, QString(58, QLatin1Char('x')) + QStringLiteral(" e\u0301"));

        Fixture locked(*client_, project_.root());
        // A locked title is kept even though the first message goes out.
        locked.lane.locked = true;
        locked.submit("hello");
        QCOMPARE(locked.lane.titleValue, QStringLiteral("New chat"));
    }

    void theFirstMessageMovesIntoAWorktree() {
        Fixture f(*client_, project_.root());
        // With this wish set, the first message asks for a move and starts no engine. Until the
        // move completes, a second submit() must add nothing to the log.
        f.lane.wants = true;
        f.state->setAttachments({QStringLiteral("/tmp/a.txt")});
        QSignalSpy canSend(f.composer.get(), &Composer::canSendChanged);
        f.submit("build it");
        QCOMPARE(f.log, QStringList{"move build it"});
        QVERIFY(f.composer->movingToWorktree());
        QVERIFY(!f.composer->canSend());
        f.composer->submit();
        QCOMPARE(f.log, QStringList{"move build it"});

        // The new state writes to the same log under another name, so "start moved" proves that
        // the message went to it and not to the old state. The attachment has to come along as
        // well.
        const auto moved = Fixture::newState(project_.root(), f.log, QStringLiteral("start moved"));
        f.store.pendingMove(moved);
        QVERIFY(!f.composer->movingToWorktree());
        QCOMPARE(moved->attachments(), QStringList{"/tmp/a.txt"});
        QCOMPARE(f.log, (QStringList{"move build it", "start moved", "save"}));

        // A failed move leaves the text in the draft.
        Fixture failing(*client_, project_.root());
        failing.lane.wants = true;
        failing.submit("build it");
        // No state means the move failed: the composer is released, and the message is not sent
        // from the shared checkout instead.
        failing.store.pendingMove(nullptr);
        QVERIFY(!failing.composer->movingToWorktree());
        QCOMPARE(failing.state->draft(), QStringLiteral("build it"));
        QCOMPARE(failing.log, QStringList{"move build it"});
    }

    void canSend() {
        Fixture f(*client_, project_.root());
        Dictation dictation;
        // The factory has to be in place before start(), which is when audio is needed.
        dictation.setAudioFactory([] { return std::make_unique<HeldAudio>(); });
        f.composer->setDictation(&dictation);
        QVERIFY(!f.composer->canSend());
        f.state->setDraft(" \n");
        QVERIFY(!f.composer->canSend());
        f.state->setDraft("/new");
        QVERIFY(f.composer->canSend());
        // The draft "/new" could be sent a moment ago, so dictation alone blocks it. submit() is
        // called as well, because it must hold to the same rule as canSend().
        dictation.start();
        QVERIFY(!f.composer->canSend());
        f.composer->submit();
        QCOMPARE(f.log, QStringList());
        dictation.detach();
        QVERIFY(f.composer->canSend());
        // This blocks even "/new", a command of the app that would not start an engine in this
        // chat.
        f.state->canStartEngine = [] { return false; };
        QVERIFY(!f.composer->canSend());
        f.composer->submit();
        QCOMPARE(f.log, QStringList());
    }

    void acceptingSuggestions() {
        Fixture f(*client_, project_.root());
        const QList<Agent> agents = f.agents.list;

        f.state->setDraft("ask @an");
        f.suggest.update(f.state->draft(), f.lane, agents);
        // Replaces the unfinished "@an" by the full name and a space, leaving "ask " in front as
        // it was.
        f.composer->accept({agents.first()});
        QCOMPARE(f.state->draft(), QStringLiteral("ask @Ann Lee "));
        QVERIFY(f.suggest.items().isEmpty());
        QVERIFY(f.composer->focused());

        // Taken away so that the check after the loop can show that accepting a file does not
        // bring the focus back.
        f.composer->setFocused(false);
        const QString absolute = project_.root() + QStringLiteral("/src/main.cpp");
        // The same file is accepted twice but attached once. The draft names it relative to the
        // project, while the attachment holds the absolute path.
        for (const char* draft : {"see @mai", "and @src"}) {
            f.state->setDraft(QString::fromLatin1(draft));
            f.suggest.update(f.state->draft(), f.lane, agents);
            f.composer->accept({QStringLiteral("src/main.cpp")});
        }
        QCOMPARE(f.state->draft(), QStringLiteral("and @src/main.cpp "));
        QCOMPARE(f.state->attachments(), QStringList{absolute});
        QVERIFY(!f.composer->focused());

        // Commands are picked by their place in the app's table, so a change of order there breaks
        // these lines. Entry 1 needs a word and leaves "/mode " in the draft; entry 6 runs at once
        // and empties draft and attachments.
        f.composer->accept({SlashCommands::app()[1]});
        QCOMPARE(f.state->draft(), QStringLiteral("/mode "));
        f.composer->accept({SlashCommands::app()[6]});
        QCOMPARE(f.state->draft(), QString());
        QCOMPARE(f.state->attachments(), QStringList());
        f.composer->accept({SlashCommand{"compact", "Compact", SlashCommand::Kind::engine, std::nullopt}});
        // The whole log so far: the engine command was sent on being accepted, and the suggestions
        // before it logged nothing.
        QCOMPARE(f.log, (QStringList{"start", "save"}));

        // A saved prompt replaces the whole draft and is reported as an edit; it is not sent.
        f.composer->accept({SavedPrompt{"p1", "Plan", "Write a plan", std::nullopt}});
        QCOMPARE(f.state->draft(), QStringLiteral("Write a plan"));
        QCOMPARE(f.log.last(), QStringLiteral("edited"));
        QVERIFY(f.composer->focused());
    }

    void theOpenPanelKeepsDuplicates() {
        Fixture f(*client_, project_.root());
        // Asks for the panel through a signal carrying the chat's directory; the chosen files come
        // back through addAttachments().
        f.composer->pickAttachments();
        QCOMPARE(f.log, QStringList{"panel " + project_.root()});
        f.composer->addAttachments({"/x/a", "/x/b"});
        // Added at the end without looking for duplicates, so "/x/a" is listed twice, unlike a
        // file accepted from the suggestions.
        f.composer->addAttachments({"/x/a"});
        QCOMPARE(f.state->attachments(), (QStringList{"/x/a", "/x/b", "/x/a"}));
    }
};

ORMIVA_TEST_GUILESS_MAIN(ComposerTest)
#include "composer_test.moc"
