/*
 * Passes the preferences through one pair of helpers, stored and store, so their getters keep no
 * copy and their setters all notify. The onboarding state and the recent folders work differently:
 * the constructor loads them into members, which their own setters then change and write out. The
 * constructor also registers the object as the current instance, which create hands to QML. The
 * static functions at the end need no instance; they go to the defaults or the bundle entries
 * directly, under the same keys.
 */
#include "foundation/AppSettings.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QPointer>
#include <QQmlEngine>
#include <QSaveFile>
#include <QSettings>

#include "foundation/AppPaths.h"
#include "foundation/BundleInfo.h"
#include "foundation/DesignFont.h"
#include "foundation/UserDefaults.h"

namespace {

// Key and default of every stored preference; readers elsewhere use the same pairs.
namespace Key {
constexpr const char* appearance = "qv.appearance";
constexpr const char* defaultEngine = "qv.defaultEngine";
constexpr const char* defaultMode = "qv.defaultMode";
constexpr const char* idleStopMinutes = "qv.idleStopMinutes";
constexpr const char* localAPI = "qv.localAPI";
constexpr const char* kelvaranTools = "qv.kelvaranTools";
constexpr const char* defaultWorktree = "qv.defaultWorktree";
constexpr const char* notifyNeedsYou = "qv.notifyNeedsYou";
constexpr const char* notifyDone = "qv.notifyDone";
constexpr const char* notifySound = "qv.notifySound";
constexpr const char* crashReportsEnabled = "qv.crashReportsEnabled";
constexpr const char* terminalFontSize = "qv.terminalFontSize";
constexpr const char* terminalFont = "qv.terminalFont";
constexpr const char* terminalLineSpacing = "qv.terminalLineSpacing";
constexpr const char* transcriptDensity = "qv.transcriptDensity";
constexpr const char* dictationLocale = "qv.dictationLocale";
constexpr const char* branchPrefix = "qv.branchPrefix";
constexpr const char* recentFolders = "qv.recentFolders";
constexpr const char* lastPaneEngine = "qv.lastPane.engine";
constexpr const char* lastPaneTarget = "qv.lastPane.target";
// An engine's binary name is appended as it is, so the target for "claude" is kept under
// "qv.paneTarget.claude".
constexpr const char* paneTargetPrefix = "qv.paneTarget.";
}  // namespace Key

// The three defaults here serve both a member getter and the static reader of the same key, so the
// two agree while nothing is stored.
constexpr double defaultIdleStopMinutes = 15;
constexpr bool defaultLocalAPI = true;
constexpr bool defaultKelvaranTools = true;

// Set by the constructor and read by create. A QPointer turns null when its object is destroyed,
// so create then makes a new store instead of returning a dangling pointer.
QPointer<AppSettings> current;

// These two texts are the stored form that lastPane and paneTarget compare against; changing one
// makes values already stored unrecognizable.
QString paneTargetText(AppSettings::PaneTarget target) {
    return target == AppSettings::PaneTarget::chat ? QStringLiteral("chat") : QStringLiteral("terminal");
}

// Compares the whole content, so "done" followed by a line break counts as undecided, just like a
// missing or unreadable file.
std::optional<bool> readMarker(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes == "done") return true;
    if (bytes == "pending") return false;
    return std::nullopt;
}

}  // namespace

AppSettings::AppSettings(const QString& dataDir, QObject* parent)
    : QObject(parent), dataDir_(dataDir), defaults_(UserDefaults::standard()) {
    current = this;
    // The failure state belongs to a shared object, so its signal is passed on to make bindings to
    // saveFailure read again.
    connect(&UserDefaults::WriteFailure::shared(), &UserDefaults::WriteFailure::changed, this,
            &AppSettings::saveFailureChanged);
    onboardingDone_ = readMarker(markerPath());
    // The list is taken as stored, without a cut to recentFoldersLimit; the next noteRecentFolder
    // does that.
    recentFolders_ = UserDefaults::textList(stored(Key::recentFolders)).value_or(QStringList());
}

// Defined here because the header only forward-declares QSettings, and the unique_ptr needs the
// complete type to delete it.
AppSettings::~AppSettings() = default;

// Hands out the store that already exists; only without one does it make its own, with the engine
// as parent so that it goes when the engine goes.
AppSettings* AppSettings::create(QQmlEngine* engine, QJSEngine*) {
    AppSettings* settings = current ? current.data() : new AppSettings(AppPaths::dataDir(), engine);
    // Without this the engine would own the singleton and delete it, even when it was made by C++
    // code that still uses it.
    QJSEngine::setObjectOwnership(settings, QJSEngine::CppOwnership);
    return settings;
}

QVariant AppSettings::stored(const char* key) const { return defaults_->value(QLatin1String(key)); }

// One signal serves all preferences and is sent even for an unchanged value, so setting any of
// them makes every binding to a preference read again. Values are not checked for range here or in
// the setters.
void AppSettings::store(const char* key, const QVariant& value) {
    // A value that could not be written still holds for this run, so what shows it follows.
    UserDefaults::store(*defaults_, QLatin1String(key), value);
    emit preferencesChanged();
}

QString AppSettings::saveFailure() const { return UserDefaults::WriteFailure::shared().sentence(); }

QString AppSettings::appearance() const { return UserDefaults::text(stored(Key::appearance), QStringLiteral("dark")); }
void AppSettings::setAppearance(const QString& value) { store(Key::appearance, value); }
QString AppSettings::defaultEngine() const {
    return UserDefaults::text(stored(Key::defaultEngine), QStringLiteral("claude"));
}
void AppSettings::setDefaultEngine(const QString& value) { store(Key::defaultEngine, value); }
QString AppSettings::defaultMode() const {
    return UserDefaults::text(stored(Key::defaultMode), QStringLiteral("supervised"));
}
void AppSettings::setDefaultMode(const QString& value) { store(Key::defaultMode, value); }
double AppSettings::idleStopMinutes() const {
    return UserDefaults::number(stored(Key::idleStopMinutes), defaultIdleStopMinutes);
}
void AppSettings::setIdleStopMinutes(double value) { store(Key::idleStopMinutes, value); }
bool AppSettings::localAPI() const { return UserDefaults::boolean(stored(Key::localAPI), defaultLocalAPI); }
void AppSettings::setLocalAPI(bool value) { store(Key::localAPI, value); }
bool AppSettings::kelvaranTools() const {
    return UserDefaults::boolean(stored(Key::kelvaranTools), defaultKelvaranTools);
}
void AppSettings::setKelvaranTools(bool value) { store(Key::kelvaranTools, value); }
bool AppSettings::defaultWorktree() const { return UserDefaults::boolean(stored(Key::defaultWorktree), true); }
void AppSettings::setDefaultWorktree(bool value) { store(Key::defaultWorktree, value); }
bool AppSettings::notifyNeedsYou() const { return UserDefaults::boolean(stored(Key::notifyNeedsYou), true); }
void AppSettings::setNotifyNeedsYou(bool value) { store(Key::notifyNeedsYou, value); }
bool AppSettings::notifyDone() const { return UserDefaults::boolean(stored(Key::notifyDone), true); }
void AppSettings::setNotifyDone(bool value) { store(Key::notifyDone, value); }
bool AppSettings::notifySound() const { return UserDefaults::boolean(stored(Key::notifySound), false); }
void AppSettings::setNotifySound(bool value) { store(Key::notifySound, value); }
bool AppSettings::crashReportsEnabled() const { return UserDefaults::boolean(stored(Key::crashReportsEnabled), false); }
void AppSettings::setCrashReportsEnabled(bool value) { store(Key::crashReportsEnabled, value); }
double AppSettings::terminalFontSize() const { return UserDefaults::number(stored(Key::terminalFontSize), 13); }
void AppSettings::setTerminalFontSize(double value) { store(Key::terminalFontSize, value); }
QString AppSettings::terminalFont() const {
    return UserDefaults::text(stored(Key::terminalFont), QStringLiteral("system"));
}
void AppSettings::setTerminalFont(const QString& value) { store(Key::terminalFont, value); }
double AppSettings::terminalLineSpacing() const { return UserDefaults::number(stored(Key::terminalLineSpacing), 1.25); }
void AppSettings::setTerminalLineSpacing(double value) { store(Key::terminalLineSpacing, value); }
QString AppSettings::transcriptDensity() const {
    return UserDefaults::text(stored(Key::transcriptDensity), QStringLiteral("comfortable"));
}
void AppSettings::setTranscriptDensity(const QString& value) { store(Key::transcriptDensity, value); }
QString AppSettings::dictationLocale() const { return UserDefaults::text(stored(Key::dictationLocale), QString()); }
void AppSettings::setDictationLocale(const QString& value) { store(Key::dictationLocale, value); }
QString AppSettings::branchPrefix() const {
    return UserDefaults::text(stored(Key::branchPrefix), QStringLiteral("qv/"));
}
void AppSettings::setBranchPrefix(const QString& value) { store(Key::branchPrefix, value); }

QString AppSettings::markerPath() const { return dataDir_ + QStringLiteral("/onboarding"); }

// Maps three states to the marker file: no value removes it, true writes "done", false writes
// "pending". The member is set first and the signal comes last, so observers read the new state.
void AppSettings::setOnboardingDone(std::optional<bool> value) {
    onboardingDone_ = value;
    if (!value) {
        QFile::remove(markerPath());
    } else {
        // File errors leave the assigned value standing.
        AppPaths::ensureExists(dataDir_);
        // QSaveFile replaces the marker only on commit, so an interrupted write leaves the old
        // marker and not a cut-off text that readMarker would take for undecided.
        QSaveFile file(markerPath());
        if (file.open(QIODevice::WriteOnly)) {
            file.write(*value ? "done" : "pending");
            file.commit();
        }
    }
    emit onboardingDoneChanged();
}

QVariant AppSettings::onboardingDoneValue() const { return onboardingDone_ ? QVariant(*onboardingDone_) : QVariant(); }

// Both an invalid variant and a null from QML reset the state to undecided. Anything else goes
// through toBool, so 0 is stored as false and not as undecided.
void AppSettings::setOnboardingDoneValue(const QVariant& value) {
    setOnboardingDone(value.isNull() ? std::nullopt : std::optional<bool>(value.toBool()));
}

// Writes past store on purpose of the signal: this list has its own, and preferencesChanged would
// make all preference bindings read again. The list is kept as given, duplicates and excess length
// included.
void AppSettings::setRecentFolders(const QStringList& folders) {
    recentFolders_ = folders;
    UserDefaults::store(*defaults_, QLatin1String(Key::recentFolders), folders);
    emit recentFoldersChanged();
}

// The signal waits until all flags are down, so no handler sees one page closed and another still
// open.
void AppSettings::closePages() {
    showSettings_ = false;
    showUsage_ = false;
    showInbox_ = false;
    showDelegations_ = false;
    showPrompts_ = false;
    emit pagesChanged();
}

// Moves the path to the front: noting c in [a, b, c] gives [c, a, b]. Removing it first keeps it
// from appearing twice, and with eight others listed the last one drops out. Paths are compared as
// plain text, so "/a" and "/a/" are two entries.
void AppSettings::noteRecentFolder(const QString& path) {
    QStringList folders = recentFolders_;
    folders.removeAll(path);
    folders.prepend(path);
    setRecentFolders(folders.mid(0, recentFoldersLimit));
}

QFont AppSettings::terminalNSFont() const {
    const qreal size = terminalFontSize();
    const QString name = terminalFont();
    const QFont systemMono = designFont(QFontDatabase::systemFont(QFontDatabase::FixedFont), size, QFont::Normal);
    if (name == QLatin1String("system")) return systemMono;
    // A full font name is a family followed by one of its styles.
    const QStringList families = QFontDatabase::families();
    // The search goes on after a family whose remainder is no style, because one family name can
    // begin another. "DejaVu Sans Mono Bold" first matches "DejaVu Sans", leaving "Mono Bold",
    // which is no style of it; "DejaVu Sans Mono" then leaves "Bold".
    for (const QString& family : families) {
        if (!name.startsWith(family + QLatin1Char(' '))) continue;
        const QString style = name.mid(family.size() + 1);
        if (QFontDatabase::styles(family).contains(style)) {
            // The lookup demands a point size, but the size from the settings is the one given to
            // designFont. The weight is read back from the font because the style decided it.
            QFont font = QFontDatabase::font(family, style, 12);
            return designFont(font, size, static_cast<QFont::Weight>(font.weight()));
        }
    }
    // Reached for a bare family name. The check matters because QFont accepts an unknown name and
    // silently substitutes another font, which need not be monospaced.
    if (families.contains(name)) return designFont(QFont(name), size, QFont::Normal);
    return systemMono;
}

bool AppSettings::kelvaranToolsValue() {
    return UserDefaults::boolValue(QLatin1String(Key::kelvaranTools), defaultKelvaranTools);
}

// The fallback is written out here and in defaultMode, so a change to one has to be made in the
// other.
QString AppSettings::defaultModeValue() {
    return UserDefaults::textValue(QLatin1String(Key::defaultMode), QStringLiteral("supervised"));
}

double AppSettings::idleStopMinutesValue() {
    return UserDefaults::numberValue(QLatin1String(Key::idleStopMinutes), defaultIdleStopMinutes);
}

bool AppSettings::localAPIValue() { return UserDefaults::boolValue(QLatin1String(Key::localAPI), defaultLocalAPI); }

// Gives a pane only when both halves are usable: an engine stored as text and one of the two known
// targets. An engine "claude" with the target "browser" gives none.
std::optional<AppSettings::LastPane> AppSettings::lastPane() {
    const auto defaults = UserDefaults::standard();
    const QVariant engine = defaults->value(QLatin1String(Key::lastPaneEngine));
    const QString target = UserDefaults::text(defaults->value(QLatin1String(Key::lastPaneTarget)), QString());
    // Checks the type instead of reading with a default, so a missing engine is not mistaken for
    // an empty name.
    if (engine.typeId() != QMetaType::QString) return std::nullopt;
    if (target == QLatin1String("terminal")) return LastPane{engine.toString(), PaneTarget::terminal};
    if (target == QLatin1String("chat")) return LastPane{engine.toString(), PaneTarget::chat};
    return std::nullopt;
}

// Writes both keys in either case, so a new engine is not left paired with an older target;
// without a pane both get an invalid value.
void AppSettings::setLastPane(const std::optional<LastPane>& lastPane) {
    const auto defaults = UserDefaults::standard();
    UserDefaults::store(*defaults, QLatin1String(Key::lastPaneEngine),
                        lastPane ? QVariant(lastPane->engine) : QVariant());
    UserDefaults::store(*defaults, QLatin1String(Key::lastPaneTarget),
                        lastPane ? QVariant(paneTargetText(lastPane->target)) : QVariant());
}

// Falls back to terminal for a missing or unknown text, where lastPane would report none.
AppSettings::PaneTarget AppSettings::paneTarget(const QString& engineBinaryName) {
    const QString stored = UserDefaults::textValue(QLatin1String(Key::paneTargetPrefix) + engineBinaryName, QString());
    return stored == QLatin1String("chat") ? PaneTarget::chat : PaneTarget::terminal;
}

void AppSettings::setPaneTarget(PaneTarget target, const QString& engineBinaryName) {
    UserDefaults::storeValue(QLatin1String(Key::paneTargetPrefix) + engineBinaryName, paneTargetText(target));
}

// Trimming comes before the empty check, so an entry of spaces alone counts as absent and a
// returned address has at least one character.
std::optional<QString> AppSettings::feedbackAddress() {
    const QVariant entry = BundleInfo::entry(QStringLiteral("QVFeedbackAddress"));
    if (entry.typeId() != QMetaType::QString) return std::nullopt;
    const QString address = entry.toString().trimmed();
    return address.isEmpty() ? std::nullopt : std::optional<QString>(address);
}
