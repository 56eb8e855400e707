/*
 * Maps the name of a menu entry to an action through the table in run. Most entries become a
 * message on the command bus, some with a payload; font size, appearance, the settings page and
 * feedback go straight to the settings object. The title and enabled state that the menu shows are
 * worked out from the stores on each read, and the constructor forwards the stores' signals so
 * that QML knows when to read them again. The client, store and settings are held by reference and
 * must outlive the object.
 */
#include "window/MenuCommands.h"

#include <algorithm>
#include <functional>

#include <QHash>

#include "coreclient/CoreClient.h"
#include "engines/EngineBinaryName.h"
#include "foundation/CommandBus.h"
#include "lanes/LaneStore.h"

MenuCommands::MenuCommands(CoreClient& client, LaneStore& store, AppSettings& settings, QObject* parent)
    : QObject(parent), client_(client), store_(store), settings_(settings) {
    // The title can change with the remembered pane or with the set of engines, so both sources
    // lead to the same notify signal.
    connect(&store_, &LaneStore::lanesChanged, this, &MenuCommands::paneAgainTitleChanged);
    connect(&client_, &CoreClient::enginesChanged, this, &MenuCommands::paneAgainTitleChanged);
    connect(&store_, &LaneStore::modeChanged, this, &MenuCommands::searchChatsEnabledChanged);
}

QString MenuCommands::paneAgainTitle() const { return paneAgainTitle(store_.paneAgain()); }

// Works from the given pane alone, without the store. A target other than chat reads as
// "Terminal", and with no pane the title names neither engine nor kind.
QString MenuCommands::paneAgainTitle(const std::optional<AppSettings::LastPane>& lastPane) {
    if (!lastPane) return QStringLiteral("Last Pane Again");
    const QString kind =
        lastPane->target == AppSettings::PaneTarget::chat ? QStringLiteral("Chat") : QStringLiteral("Terminal");
    return displayName(engineFromBinaryName(lastPane->engine)) + u' ' + kind + QStringLiteral(" Again");
}

bool MenuCommands::searchChatsEnabled() const { return store_.mode() == LaneStore::AppMode::chat; }

// 19.5 becomes 20 and stays there, while 5 becomes 6 and is not lifted to the smallest size.
double MenuCommands::increasedFontSize(double size) { return std::min(size + 1, largestTerminalFont); }

// 10.5 becomes 10 and stays there, while 25 only comes down to 24.
double MenuCommands::decreasedFontSize(double size) { return std::max(size - 1, smallestTerminalFont); }

// The table is built anew on each call and its lambdas capture this function's locals by
// reference. They must run before it returns, so the table cannot be made static or an entry kept
// for later.
void MenuCommands::run(const QString& command) {
    const auto post = [](const char* name, const QVariant& object = {}) {
        CommandBus::shared().post(QLatin1String(name), object);
    };
    const auto focusedLane = [this] {
        const std::optional<QString> id = store_.focusedLaneId();
        return id ? QVariant(*id) : QVariant();
    };
    using Mode = LaneStore::AppMode;
    using Direction = LaneStore::FocusDirection;
    // Payload types must match what the receiver tests for, since it compares them exactly: a
    // plain int for cycleLane, and the enum itself through fromValue for setMode and moveFocus.
    // Another type would be ignored, or for cycleLane read as one step forward.
    const QHash<QString, std::function<void()>> commands = {
        {QStringLiteral("openWorkspace"), [&] { post(CommandBus::openWorkspace); }},
        {QStringLiteral("newLane"), [&] { post(CommandBus::newLane); }},
        {QStringLiteral("newAgent"), [&] { post(CommandBus::newAgent); }},
        {QStringLiteral("paneAgain"), [&] { post(CommandBus::paneAgain); }},
        {QStringLiteral("newTerminal"), [&] { post(CommandBus::newTerminal); }},
        {QStringLiteral("newTab"), [&] { post(CommandBus::newTab); }},
        {QStringLiteral("newFiles"), [&] { post(CommandBus::newFiles); }},
        {QStringLiteral("newBrowser"), [&] { post(CommandBus::newBrowser); }},
        {QStringLiteral("delegate"), [&] { post(CommandBus::delegate, focusedLane()); }},
        {QStringLiteral("modeAgent"), [&] { post(CommandBus::setMode, QVariant::fromValue(Mode::agent)); }},
        {QStringLiteral("modeCode"), [&] { post(CommandBus::setMode, QVariant::fromValue(Mode::code)); }},
        {QStringLiteral("modeChat"), [&] { post(CommandBus::setMode, QVariant::fromValue(Mode::chat)); }},
        {QStringLiteral("increaseFont"),
         [&] { settings_.setTerminalFontSize(increasedFontSize(settings_.terminalFontSize())); }},
        {QStringLiteral("decreaseFont"),
         [&] { settings_.setTerminalFontSize(decreasedFontSize(settings_.terminalFontSize())); }},
        {QStringLiteral("nextLane"), [&] { post(CommandBus::cycleLane, 1); }},
        {QStringLiteral("previousLane"), [&] { post(CommandBus::cycleLane, -1); }},
        {QStringLiteral("focusLeft"), [&] { post(CommandBus::moveFocus, QVariant::fromValue(Direction::left)); }},
        {QStringLiteral("focusRight"), [&] { post(CommandBus::moveFocus, QVariant::fromValue(Direction::right)); }},
        {QStringLiteral("focusUp"), [&] { post(CommandBus::moveFocus, QVariant::fromValue(Direction::up)); }},
        {QStringLiteral("focusDown"), [&] { post(CommandBus::moveFocus, QVariant::fromValue(Direction::down)); }},
        {QStringLiteral("toggleMaximize"), [&] { post(CommandBus::toggleMaximize); }},
        {QStringLiteral("usage"), [&] { post(CommandBus::showUsage); }},
        {QStringLiteral("inbox"), [&] { post(CommandBus::showInbox); }},
        {QStringLiteral("delegations"), [&] { post(CommandBus::showDelegations); }},
        {QStringLiteral("commandBar"), [&] { post(CommandBus::commandBar); }},
        {QStringLiteral("quit"), [&] { post(CommandBus::quit); }},
        {QStringLiteral("searchChats"),
         [&] {
             // Checked here too, because run can be invoked by name whatever the menu entry's
             // enabled state.
             if (searchChatsEnabled()) post(CommandBus::focusSidebarSearch);
         }},
        {QStringLiteral("appearance"),
         [&] {
             // Any value other than "dark" switches to dark.
             const bool dark = settings_.appearance() == QLatin1String("dark");
             settings_.setAppearance(dark ? QStringLiteral("light") : QStringLiteral("dark"));
         }},
        {QStringLiteral("settings"), [&] { settings_.setProperty("showSettings", true); }},
        {QStringLiteral("feedback"),
         [&] {
             if (feedbackAvailable()) settings_.sendFeedback(client_);
         }},
    };
    // Looked up with find because value() would return an empty std::function for an unknown name,
    // and calling that throws.
    if (const auto found = commands.find(command); found != commands.end()) found.value()();
}
