// The feedback mail of the preferences: the engines the core client found, this system, and the
// mail application; failures are raised as toasts.
#include <QDesktopServices>
#include <QSysInfo>
#include <algorithm>

#include "coreclient/CoreClient.h"
#include "design/ToastCenter.h"
#include "engines/EngineBinaryName.h"
#include "foundation/AppSettings.h"
#include "foundation/BundleInfo.h"
#include "foundation/CommandBus.h"

namespace {

// Goes through the shared command bus, so the settings code needs no pointer to the window's toast
// center.
void raiseErrorToast(const QString& title, const QString& body) {
    CommandBus::shared().post(QLatin1String(CommandBus::toast), QVariant::fromValue(ToastCenter::Toast::make(
                                                                    title, body, ToastCenter::Toast::Kind::error)));
}

}  // namespace

// An empty signIn means that no status has arrived yet. It equals none of the enum values, so the
// first text stands; SignIn::unknown is a status that did arrive but settled nothing.
QString AppSettings::engineFeedbackText(const QString& displayName, std::optional<SignIn> signIn) {
    QString state = QStringLiteral("checking sign-in");
    if (signIn == SignIn::signedIn) state = QStringLiteral("signed in");
    if (signIn == SignIn::signedOut) state = QStringLiteral("not signed in");
    if (signIn == SignIn::unknown) state = QStringLiteral("sign-in unknown");
    return displayName + QStringLiteral(": installed, ") + state;
}

// Walks knownEngines() rather than the detected list, so the texts come in that fixed order and an
// engine detected twice is still listed once.
QStringList AppSettings::engineFeedbackTexts(const QList<EngineInfo>& engines, const QMap<QString, AuthStatus>& auth) {
    QStringList texts;
    for (const Engine& engine : knownEngines()) {
        const bool installed =
            std::any_of(engines.begin(), engines.end(), [&](const EngineInfo& info) { return info.engine == engine; });
        if (!installed) continue;
        std::optional<SignIn> signIn;
        // The statuses are keyed by binary name, not by engine. Without an entry signIn stays
        // empty and the text reads "checking sign-in".
        const auto found = auth.constFind(binaryName(engine));
        if (found != auth.constEnd()) {
            signIn = found->is<AuthStatus::signedIn>()    ? SignIn::signedIn
                     : found->is<AuthStatus::signedOut>() ? SignIn::signedOut
                                                          : SignIn::unknown;
        }
        texts.append(engineFeedbackText(displayName(engine), signIn));
    }
    return texts;
}

QString AppSettings::operatingSystemLine() {
    return QSysInfo::prettyProductName() + QStringLiteral(" (kernel ") + QSysInfo::kernelVersion() + QLatin1Char(')');
}

QUrl AppSettings::feedbackMail(const QString& address, const QString& version, const QString& build,
                               const QStringList& engineTexts, bool crashReports) {
    // The empty entry becomes a blank line before "Feedback:", whose own line break leaves the
    // writer a fresh line. Two engine texts are joined as "a; b" on one line.
    const QString body =
        QStringList{
            QStringLiteral("Ormiva %1 (%2)").arg(version, build),
            operatingSystemLine(),
            QStringLiteral("Engines: ") +
                (engineTexts.isEmpty() ? QStringLiteral("none detected") : engineTexts.join(QStringLiteral("; "))),
            QStringLiteral("Crash reports: ") + (crashReports ? QStringLiteral("on") : QStringLiteral("off")),
            QString(),
            QStringLiteral("Feedback:\n"),
        }
            .join(QLatin1Char('\n'));
    const QByteArray subject = QStringLiteral("Ormiva %1 (%2) feedback").arg(version, build).toUtf8();
    // Each value is encoded on its own, before the separators are added, so an "&" or "#" in a
    // text cannot end its field; a line break becomes %0A.
    const QByteArray query = "subject=" + subject.toPercentEncoding() + "&body=" + body.toUtf8().toPercentEncoding();
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address);
    // The query is already encoded, and strict mode takes it as such. Input it rejects leaves the
    // URL invalid, which sendFeedback checks before opening it.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

void AppSettings::sendFeedback(const CoreClient& client) const {
    // Without a feedback address this returns quietly, with no toast.
    const std::optional<QString> address = feedbackAddress();
    if (!address) return;
    const QVariant version = BundleInfo::entry(QStringLiteral("CFBundleShortVersionString"));
    const QVariant build = BundleInfo::entry(QStringLiteral("CFBundleVersion"));
    // Both entries must hold strings, since they go into the subject and the first body line;
    // otherwise a toast is raised and no mail is built.
    if (version.typeId() != QMetaType::QString || build.typeId() != QMetaType::QString) {
        raiseErrorToast(QStringLiteral("Could not prepare feedback"),
                        QStringLiteral("App version is missing from this build"));
        return;
    }
    const QUrl mail = feedbackMail(*address, version.toString(), build.toString(),
                                   engineFeedbackTexts(client.engines(), client.auth()), crashReportsEnabled());
    // An invalid URL never reaches the desktop, and both failures share one toast. Success means
    // only that the mail application was asked to open a draft; sending it is left to the user.
    if (!mail.isValid() || !QDesktopServices::openUrl(mail)) {
        raiseErrorToast(QStringLiteral("Could not open email"),
                        QStringLiteral("Set up a default email app and try again"));
    }
}
