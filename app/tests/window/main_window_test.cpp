#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QDir>
#include <QtTest>

#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "delegation/DelegatePrefill.h"
#include "delegation/DelegateSheetModel.h"
#include "design/Theme.h"
#include "design/ToastCenter.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "foundation/PathBreaks.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "support/LaneStoreFixture.h"
#include "support/MainWindowRun.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "test_paths.h"
#include "window/KelvaranApp.h"
#include "window/MainWindowState.h"

namespace {

QString screenshot(QQuickWindow* window, const QString& name) {
    const QDir output(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
    output.mkpath(QStringLiteral("."));
    const QString path = output.filePath(name + QStringLiteral(".png"));
    window->grabWindow().save(path);
    return path;
}

// The visible text item under `root` that reads `text`, if any.
QQuickItem* shownText(QQuickItem* root, const QString& text) {
    for (QQuickItem* child : root->childItems()) {
        if (!child->isVisible()) continue;
        if (child->inherits("QQuickText") && child->property("text").toString() == text) return child;
        if (QQuickItem* found = shownText(child, text)) return found;
    }
    return nullptr;
}

bool showsText(QQuickItem* root, const QString& text) { return shownText(root, text) != nullptr; }

// Sets or clears a file's immutable flag (root only, as chattr +i does): writes through
// descriptors already open fail too, as on a full disk.
bool setImmutable(const QString& path, bool immutable) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (set) {
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return set;
}

}  // namespace

// The main window as a user meets it: the real entry object over real stores in a scratch
// data folder, shown offscreen and driven with the mouse and the keyboard.
class MainWindowTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    std::unique_ptr<KelvaranApp> entry_;

    QQuickWindow* window() const { return entry_->mainWindow(); }
    MainWindowState& state() const { return *entry_->windowState(); }
    LaneStore& store() const { return *entry_->laneStore(); }
    AppSettings& settings() const { return *entry_->settings(); }

    QQuickItem* item(const QString& name) const {
        const QList<QQuickItem*> found = QmlScene::findItems(window()->contentItem(), name);
        return found.isEmpty() ? nullptr : found.first();
    }

    void click(const QString& name, Qt::MouseButton button = Qt::LeftButton) const {
        QQuickItem* target = item(name);
        QVERIFY2(target, qPrintable(name));
        QVERIFY2(target->isVisible(), qPrintable(name));
        QTest::mouseClick(window(), button, {}, QmlScene::centre(target));
    }

    bool layerPresented(const QString& name) const {
        return item(name) && item(name)->property("isPresented").toBool();
    }

    QString dataDir() const { return home_.filePath(QStringLiteral("data/Ormiva")); }

    // The toast card on screen, once the stack has laid it out.
    QQuickItem* toastCard() const {
        QQuickItem* stack = item(QStringLiteral("toastStack"));
        if (!stack || stack->width() <= 0) return nullptr;
        QQuickItem* card = nullptr;
        for (QQuickItem* child : stack->childItems())
            if (child->width() > 0) card = child;
        return card;
    }

    void writeLayout(const QByteArray& text) const {
        QDir().mkpath(dataDir());
        QFile file(dataDir() + QStringLiteral("/layout.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // A files pane in a folder the store knows, for the focus tests.
    Lane* addPane() const {
        const WorkspaceInfo workspace{QStringLiteral("W1"), home_.filePath(QString()), QStringLiteral("scratch"),
                                      std::nullopt};
        auto lane = makeLane(Lane::Kind::files, workspace, QStringLiteral("Files"));
        Lane* added = lane.get();
        store().add(std::move(lane));
        return added;
    }

private slots:
    void init() {
        QFile::remove(dataDir() + QStringLiteral("/layout.json"));
        // Some tests end with the onboarding up; each starts from a decided one.
        startMainWindow(entry_);
    }

    void cleanup() { entry_.reset(); }

    // The chat history file stops taking writes while the window is open (made immutable, as a
    // full disk or a store made read-only does): a banner across the window says so, and stays.
    void aStoreThatCannotSaveShowsALastingBanner() {
        if (::geteuid() != 0) QSKIP("making the store file immutable needs root");
        const QString file = dataDir() + QStringLiteral("/kelvaran.sqlite");
        QVERIFY(!item(QStringLiteral("historyWriteBanner"))->isVisible());
        const QStringList files{file, file + QStringLiteral("-wal")};
        for (const QString& path : files)
            if (!setImmutable(path, true)) QSKIP("this file system keeps no immutable flag");
        // Deleting a closed chat's history is a write of the store like any chat's.
        entry_->coreClient()->core()->deleteThreadHistory(QStringLiteral("closed chat"));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("historyWriteBanner"))->isVisible(), 60000);
        const QString shown = item(QStringLiteral("historyWriteText"))->property("text").toString();
        for (const QString& path : files) QVERIFY(setImmutable(path, false));
        QVERIFY2(shown.startsWith(QStringLiteral("Ormiva cannot save chat history: ")), qPrintable(shown));
        QVERIFY2(shown.size() > QStringLiteral("Ormiva cannot save chat history: ").size(), qPrintable(shown));
        QVERIFY(showsText(window()->contentItem(), shown));
        screenshot(window(), QStringLiteral("main-window-history-write-banner"));
        // Lasting: a while later, with other events come and gone, it is still there.
        entry_->coreClient()->core()->deleteThreadHistory(QStringLiteral("another closed chat"));
        QCoreApplication::processEvents();
        QVERIFY(item(QStringLiteral("historyWriteBanner"))->isVisible());
    }

    // The frame: the top bar's mode picker switches the page, the creation control follows
    // the mode, and a click on the current mode still closes a full page and saves.
    void theTopBarSwitchesModesAndPages() {
        QCOMPARE(window()->title(), QStringLiteral("Ormiva"));
        store().setMode(LaneStore::AppMode::code);
        QCOMPARE(state().page(), QStringLiteral("welcome"));
        QVERIFY(item(QStringLiteral("welcomePage")));
        QVERIFY(item(QStringLiteral("layoutMenu"))->isVisible());
        QCOMPARE(item(QStringLiteral("creationButton"))->property("symbol").toString(),
                 QStringLiteral("plus.square.on.square"));
        QCOMPARE(state().creationControl().value(QStringLiteral("help")).toString(),
                 QStringLiteral("New session (Ctrl+N)"));

        click(QStringLiteral("modeAgent"));
        QCOMPARE(store().mode(), LaneStore::AppMode::agent);
        QCOMPARE(state().page(), QStringLiteral("agents"));
        QTRY_VERIFY(item(QStringLiteral("agentsPage")));
        QVERIFY(!item(QStringLiteral("layoutMenu"))->isVisible());
        QCOMPARE(item(QStringLiteral("creationButton"))->property("symbol").toString(),
                 QStringLiteral("person.badge.plus"));

        click(QStringLiteral("modeChat"));
        QCOMPARE(store().mode(), LaneStore::AppMode::chat);
        QCOMPARE(item(QStringLiteral("creationButton"))->property("symbol").toString(), QStringLiteral("plus.bubble"));
        QCOMPARE(state().creationControl().value(QStringLiteral("help")).toString(),
                 QStringLiteral("New thread (Ctrl+N)"));

        // Two page flags at once: the table's order decides.
        settings().setProperty("showPrompts", true);
        settings().setProperty("showUsage", true);
        QCOMPARE(state().page(), QStringLiteral("usage"));
        QTRY_VERIFY(item(QStringLiteral("usagePage")));
        click(QStringLiteral("modeChat"));
        QCOMPARE(state().page(), QStringLiteral("welcome"));
        QVERIFY(!settings().property("showUsage").toBool() && !settings().property("showPrompts").toBool());
    }

    // The creation control opens its sheet; Escape, a click outside the card and a right
    // click outside each dismiss it; the New-session dismissal drops the pending slot.
    void sheetsOpenAndDismissLikeSheets() {
        store().setMode(LaneStore::AppMode::code);
        click(QStringLiteral("creationButton"));
        QVERIFY(state().showNewLane());
        QVERIFY(layerPresented(QStringLiteral("newSessionLayer")));
        QVERIFY(!item(QStringLiteral("windowFrame"))->isEnabled());
        QTest::keyClick(window(), Qt::Key_Escape);
        QVERIFY(!state().showNewLane());
        QVERIFY(item(QStringLiteral("windowFrame"))->isEnabled());

        CommandBus::shared().post(QLatin1String(CommandBus::newLane), 2);
        QTRY_COMPARE(store().sessionInsertion(), std::optional<int>(2));
        // Without a workspace the request also opened the folder panel; the user cancels it.
        QObject* chooser = window()->findChild<QObject*>(QStringLiteral("workspaceChooser"));
        QVERIFY(chooser);
        QMetaObject::invokeMethod(chooser, "reject");
        click(QStringLiteral("creationButton"));
        QTest::mouseClick(window(), Qt::LeftButton, {}, QPoint(5, window()->height() - 5));
        QVERIFY(!state().showNewLane());
        QCOMPARE(store().sessionInsertion(), std::nullopt);

        click(QStringLiteral("modeAgent"));
        click(QStringLiteral("creationButton"));
        QVERIFY(state().showNewAgent());
        QVERIFY(layerPresented(QStringLiteral("newAgentLayer")));
        QTest::mouseClick(window(), Qt::RightButton, {}, QPoint(window()->width() - 5, window()->height() - 5));
        QVERIFY(!state().showNewAgent());

        // The palette gives way to a sheet and to a change of mode.
        state().setShowCommandBar(true);
        QVERIFY(layerPresented(QStringLiteral("commandBarLayer")));
        CommandBus::shared().post(QLatin1String(CommandBus::newAgent));
        QVERIFY(!state().showCommandBar());
        QVERIFY(state().showNewAgent());
        state().dismissNewAgent();
        state().setShowCommandBar(true);
        store().setMode(LaneStore::AppMode::code);
        QVERIFY(!state().showCommandBar());
    }

    // "qv.delegate" opens the Delegate sheet: a prefill as given, a lane's id for that lane's
    // workspace and chat, nothing for the selected workspace, or the folder panel without one;
    // Escape closes it.
    void delegateOpensTheSheet() {
        QSignalSpy chooser(&state(), &MainWindowState::workspaceChooserRequested);
        CommandBus::shared().post(QLatin1String(CommandBus::delegate));
        QTRY_COMPARE(chooser.size(), 1);
        QVERIFY(!state().showDelegate());

        DelegatePrefill prefill;
        prefill.workspace = {QStringLiteral("W1"), home_.filePath(QString()), QStringLiteral("scratch"), std::nullopt};
        prefill.goal = QStringLiteral("Tidy the notes");
        CommandBus::shared().post(QLatin1String(CommandBus::delegate), QVariant::fromValue(prefill));
        QVERIFY(state().showDelegate());
        QCOMPARE(state().delegatePrefill().value<DelegatePrefill>(), prefill);
        QVERIFY(layerPresented(QStringLiteral("delegateLayer")));
        QTRY_VERIFY(item(QStringLiteral("delegateSheet")));
        auto* sheet = item(QStringLiteral("delegateSheet"))->property("model").value<DelegateSheetModel*>();
        QCOMPARE(sheet->headingTitle(), QStringLiteral("Delegate in scratch"));
        QCOMPARE(sheet->goal(), QStringLiteral("Tidy the notes"));
        QVERIFY(sheet->delegations());
        QTRY_VERIFY(item(QStringLiteral("titleEditor"))->hasActiveFocus());
        window()->grabWindow().save(QDir(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR))
                                        .filePath(QStringLiteral("main-window-delegate-sheet.png")));
        QTest::keyClick(window(), Qt::Key_Escape);
        QVERIFY(!state().showDelegate());
        QTRY_VERIFY(!item(QStringLiteral("delegateSheet")));

        Lane* pane = addPane();
        CommandBus::shared().post(QLatin1String(CommandBus::delegate), pane->id());
        QVERIFY(state().showDelegate());
        const DelegatePrefill fromLane = state().delegatePrefill().value<DelegatePrefill>();
        QCOMPARE(fromLane.workspace, pane->workspace());
        QCOMPARE(fromLane.sourceLaneId, std::optional(pane->id()));
        QVERIFY(fromLane.goal.isEmpty());
        state().dismissDelegate();
        QVERIFY(!state().showDelegate());

        // A chat's newest message that is more than white space becomes the Goal, trimmed.
        auto chat = makeLane(Lane::Kind::thread, pane->workspace(), QStringLiteral("Talk"));
        chat->thread()->apply(ThreadEvent(ThreadEvent::userMessage{QStringLiteral("\n  Fix the parser\t \n")}), true);
        chat->thread()->apply(ThreadEvent(ThreadEvent::userMessage{QStringLiteral(" \n ")}), true);
        Lane* talk = chat.get();
        store().add(std::move(chat));
        CommandBus::shared().post(QLatin1String(CommandBus::delegate), talk->id());
        QTRY_VERIFY(item(QStringLiteral("delegateSheet")));
        auto* goalSheet = item(QStringLiteral("delegateSheet"))->property("model").value<DelegateSheetModel*>();
        QCOMPARE(goalSheet->goal(), QStringLiteral("Fix the parser"));
        state().dismissDelegate();
    }

    // The grid-layout menu lists the five layouts with the current one checked; choosing one
    // sets it. The appearance toggle flips what the user sees, whatever was stored.
    void layoutMenuAndAppearanceToggle() {
        store().setMode(LaneStore::AppMode::code);
        click(QStringLiteral("layoutMenu"));
        DropdownController* dropdown =
            item(QStringLiteral("windowDropdownHost"))->property("controller").value<DropdownController*>();
        QVERIFY(dropdown);
        QTRY_VERIFY(dropdown->isOpen());
        QCOMPARE(dropdown->headerValue().toString(), QStringLiteral("Layout"));
        QCOMPARE(dropdown->itemModel()->rowCount(), 5);
        dropdown->activateRow(3);
        QCOMPARE(store().gridLayout(), LaneStore::GridLayout::columns);
        const QVariantList first = MainWindowState::layoutChoices();
        QVERIFY(first.first().toMap().value(QStringLiteral("id")) !=
                MainWindowState::layoutChoices().first().toMap().value(QStringLiteral("id")));

        QVERIFY(entry_->theme()->dark());
        screenshot(window(), QStringLiteral("main_window_dark"));
        click(QStringLiteral("appearanceToggle"));
        QCOMPARE(settings().appearance(), QStringLiteral("light"));
        QTRY_VERIFY(!entry_->theme()->dark());
        QCOMPARE(item(QStringLiteral("appearanceToggle"))->property("symbol").toString(), QStringLiteral("moon"));
        screenshot(window(), QStringLiteral("main_window_light"));
        settings().setAppearance(QStringLiteral("system"));
        const bool shownDark = entry_->theme()->dark();
        click(QStringLiteral("appearanceToggle"));
        QCOMPARE(settings().appearance(), shownDark ? QStringLiteral("light") : QStringLiteral("dark"));
    }

    // Toasts reach the window from the bus and from the core client's errors; a click on a
    // toast that names a lane focuses that lane.
    void toastsShowAndFocusTheirLane() {
        Lane* pane = addPane();
        store().setMode(LaneStore::AppMode::chat);
        CommandBus::shared().post(QLatin1String(CommandBus::toast), QVariant::fromValue(ToastCenter::Toast::make(
                                                                        QStringLiteral("Done"), QStringLiteral("Files"),
                                                                        ToastCenter::Toast::Kind::done, pane->id())));
        CommandBus::shared().post(QLatin1String(CommandBus::toast), QStringLiteral("not a toast"));
        QCOMPARE(state().toasts()->toasts().size(), 1);
        QQuickItem* card = nullptr;
        QTRY_VERIFY((card = toastCard()));
        QTest::mouseClick(window(), Qt::LeftButton, {}, card->mapToScene(QPointF(20, card->height() / 2)).toPoint());
        QCOMPARE(store().focusedLaneId(), std::optional<QString>(pane->id()));
        QCOMPARE(store().mode(), LaneStore::AppMode::code);
        QVERIFY(state().toasts()->toasts().isEmpty());

        entry_->coreClient()->setLastError(QStringLiteral("NotFound(what: \"abc\")"));
        QCOMPARE(state().toasts()->toasts().size(), 1);
        QCOMPARE(state().toasts()->toasts().first().title, QStringLiteral("Engine error"));
        QVERIFY(!entry_->coreClient()->lastError());
    }

    // A lane taking focus closes the Inbox, Delegations and Prompts pages; Settings stays.
    void focusingALaneClosesPagesAboutOtherWork() {
        Lane* pane = addPane();
        settings().setProperty("showInbox", true);
        store().focus(*pane, LaneStore::FocusSource::pointer);
        QVERIFY(!settings().property("showInbox").toBool());
        settings().setProperty("showSettings", true);
        Lane* other = addPane();
        store().focus(*other, LaneStore::FocusSource::pointer);
        QCOMPARE(state().page(), QStringLiteral("settings"));
    }

    // A preset launched without a workspace explains itself; other objects and the onboarding
    // are ignored.
    void presetsNeedAWorkspace() {
        CommandBus::shared().post(QLatin1String(CommandBus::launchPreset), QStringLiteral("not a preset"));
        QVERIFY(state().toasts()->toasts().isEmpty());
        CommandBus::shared().post(QLatin1String(CommandBus::launchPreset), QVariant::fromValue(SessionPreset{}));
        QCOMPARE(state().toasts()->toasts().size(), 1);
        QCOMPARE(state().toasts()->toasts().first().title, QStringLiteral("Open a folder first"));
        QCOMPARE(state().toasts()->toasts().first().body,
                 QStringLiteral("Choose a workspace before launching a preset"));
        QVERIFY(!state().showNewLane());
    }

    // The onboarding decision, each time the window comes on screen.
    void theOnboardingIsShownOnlyToNewUsers() {
        struct Case {
            const char* name;
            std::optional<bool> marker;
            QByteArray layout;
            bool shown;
            std::optional<bool> markerAfter;
        };
        const QByteArray oneWorkspace = R"({"workspaces":["/tmp"],"lanes":[]})";
        const QList<Case> cases{
            {"no marker, a saved workspace", std::nullopt, oneWorkspace, false, true},
            {"done", true, {}, false, true},
            {"no marker, no layout", std::nullopt, {}, true, std::nullopt},
            {"no marker, a corrupt layout", std::nullopt, "{not json", true, std::nullopt},
            {"pending", false, oneWorkspace, true, false},
        };
        // Nothing the lane store saves later overwrites the layouts written here.
        QTRY_VERIFY(!store().restoring());
        store().saveNow();
        for (const Case& test : cases) {
            state().finishOnboarding();
            settings().setOnboardingDone(test.marker);
            QFile::remove(dataDir() + QStringLiteral("/layout.json"));
            if (!test.layout.isEmpty()) writeLayout(test.layout);
            window()->hide();
            window()->show();
            QVERIFY(QTest::qWaitForWindowExposed(window()));
            QVERIFY2(state().onboarding() == test.shown, test.name);
            QVERIFY2(settings().onboardingDone() == test.markerAfter, test.name);
            QVERIFY2(item(QStringLiteral("windowFrame"))->isVisible() == !test.shown, test.name);
        }

        // While it runs, requests for sheets are ignored; toasts still show.
        QVERIFY(state().onboarding());
        CommandBus::shared().post(QLatin1String(CommandBus::newAgent));
        QVERIFY(!state().showNewAgent());
        CommandBus::shared().post(
            QLatin1String(CommandBus::toast),
            QVariant::fromValue(ToastCenter::Toast::make(QStringLiteral("Hi"), {}, ToastCenter::Toast::Kind::info)));
        QCOMPARE(state().toasts()->toasts().size(), 1);
        click(QStringLiteral("setUpLater"));
        QVERIFY(!state().onboarding());
        QCOMPARE(settings().onboardingDone(), std::optional<bool>(true));

        // The marker turning false brings it back only while no workspace is open.
        settings().setOnboardingDone(false);
        QVERIFY(state().onboarding());
    }

    // A layout.json that cannot be read is kept under another name, and the window says so
    // once, naming that file, instead of looking like a first start; the user dismisses it.
    void aDamagedLayoutIsSaidOnce() {
        entry_.reset();
        writeLayout("{\"workspaces\": [\"/tmp\"], \"lanes\": [{");
        const QString title = QStringLiteral("Could not restore the last session");
        QStringList raised;
        QObject context;
        connect(&CommandBus::shared(), &CommandBus::posted, &context, [&](const QString& name, const QVariant& object) {
            if (name == QLatin1String(CommandBus::toast) && object.canConvert<ToastCenter::Toast>())
                raised.append(object.value<ToastCenter::Toast>().title);
        });
        startMainWindow(entry_);
        QTRY_VERIFY(!store().restoring());
        const QStringList kept = QDir(dataDir()).entryList({QStringLiteral("layout.unreadable-*.json")});
        QCOMPARE(kept.size(), 1);
        QCOMPARE(raised.count(title), 1);
        QCOMPARE(state().toasts()->toasts().size(), 1);
        const ToastCenter::Toast shown = state().toasts()->toasts().first();
        QCOMPARE(shown.title, title);
        // Wrapped, the kept file's name breaks after its separators, not inside a word.
        QCOMPARE(shown.body, withPathBreaks(kept.first()));
        QVERIFY(store().layoutError().contains(dataDir() + QLatin1Char('/') + kept.first()));
        QCOMPARE(shown.kind, ToastCenter::Toast::Kind::error);
        QVERIFY(!state().onboarding());

        QQuickItem* card = nullptr;
        QTRY_VERIFY((card = toastCard()));
        QVERIFY(showsText(card, title));
        // The notice names the kept file whole: an error's body wraps instead of being cut.
        QQuickItem* body = shownText(card, shown.body);
        QVERIFY(body);
        QTRY_VERIFY(!body->property("truncated").toBool());
        screenshot(window(), QStringLiteral("main-window-damaged-layout"));

        // Shown again, the window says nothing more; a click on the notice dismisses it.
        window()->hide();
        window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QCOMPARE(raised.count(title), 1);
        QTest::mouseClick(window(), Qt::LeftButton, {}, card->mapToScene(QPointF(20, card->height() / 2)).toPoint());
        QTRY_VERIFY(state().toasts()->toasts().isEmpty());
        QCOMPARE(kept, QDir(dataDir()).entryList({QStringLiteral("layout.unreadable-*.json")}));
    }

    // A folder chosen in the panel is opened, remembered, selected and expanded; a folder
    // the core refuses changes nothing but raises the error toast.
    void addingAWorkspace() {
        QTemporaryDir folder;
        QSignalSpy chooser(&state(), &MainWindowState::workspaceChooserRequested);
        CommandBus::shared().post(QLatin1String(CommandBus::openWorkspace));
        QCOMPARE(chooser.size(), 1);
        QVERIFY(item(QStringLiteral("windowFrame")));

        state().addWorkspace(QUrl::fromLocalFile(home_.filePath(QStringLiteral("missing"))));
        QTRY_COMPARE_WITH_TIMEOUT(state().toasts()->toasts().size(), 1, 30000);
        QCOMPARE(state().toasts()->toasts().first().title, QStringLiteral("Engine error"));
        QVERIFY(!store().selectedWorkspaceId());

        state().addWorkspace(QUrl::fromLocalFile(folder.path()));
        QTRY_VERIFY_WITH_TIMEOUT(store().selectedWorkspaceId().has_value(), 30000);
        const std::optional<WorkspaceInfo> selected = state().selectedWorkspace();
        QVERIFY(selected);
        QCOMPARE(QDir(selected->path).canonicalPath(), QDir(folder.path()).canonicalPath());
        QVERIFY(store().expandedWorkspaces().contains(selected->id));
        QCOMPARE(settings().recentFolders().first(), selected->path);
        store().setMode(LaneStore::AppMode::code);
        QCOMPARE(state().page(), QStringLiteral("code"));
        QTRY_VERIFY(item(QStringLiteral("codePage")));
        QVERIFY(item(QStringLiteral("newPaneButton"))->isVisible());
        QVERIFY(!item(QStringLiteral("creationButton"))->isVisible());
        store().setMode(LaneStore::AppMode::chat);
        QTRY_VERIFY(item(QStringLiteral("chatPage")));
    }
};

ORMIVA_TEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
