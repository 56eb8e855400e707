/*
 * Runs an interactive OAuth sign-in as a chain of asynchronous steps and builds the token requests
 * that sign-in and refresh share. The path is discovery, a client registration (given, stored or
 * newly made), the browser's redirect to the loopback server, then the exchange of the code for
 * tokens. after() links the steps, and their failures meet in end(), while finish() delivers the
 * tokens. The steps share redirect_, registration_ and verifier_, so their order matters: the port
 * must be bound before the redirect is known, and the redirect before a client is registered.
 */
#include "connectors/OAuthClient.h"
#include "connectors/OAuthLoopback.h"
#include "connectors/OAuthSession.h"
#include "connectors/OAuthURL.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <array>
#include <cmath>

namespace {

OAuthError signInError(const char* sentence) { return OAuthError::invalid(QString::fromLatin1(sentence)); }

// The result is compared as a whole string with stored redirects, so a change to its form makes
// stored registrations unusable.
QString loopbackRedirect(const char* host, quint16 port) {
    return QStringLiteral("http://%1:%2/callback").arg(QLatin1String(host)).arg(port);
}

// The parameters a sign-in adds itself. An authorization endpoint that already carries one is
// refused, since a doubled name leaves open which value counts.
const QStringList reservedNames{QStringLiteral("response_type"),  QStringLiteral("client_id"),
                                QStringLiteral("redirect_uri"),   QStringLiteral("state"),
                                QStringLiteral("code_challenge"), QStringLiteral("code_challenge_method"),
                                QStringLiteral("resource"),       QStringLiteral("scope")};

}  // namespace

// One interactive sign-in, from discovery to the token answer, bounded by the client's time-out. It
// lives on the main thread until it has settled, and stops its loopback server on every way out.
class OAuthSignIn : public QObject {
public:
    // The client's session is the parent, so a sign-in still running is deleted with it and does
    // not outlive the client it refers to.
    OAuthSignIn(OAuthClient& client, QString resource, std::optional<QString> challenge,
                std::optional<QString> clientID, OAuthClient::OpenURL openURL)
        : QObject(client.session_.get()), client_(client), resource_(std::move(resource)),
          challenge_(std::move(challenge)), clientID_(std::move(clientID)), openURL_(std::move(openURL)) {}

    QFuture<OAuthClient::Tokens> start() {
        // Cancellation and the time-out are wired up before the first step, so both cover
        // discovery too.
        promise_.onCancelled(this, [this] { end(nullptr); });
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this,
                [this] { end(std::make_exception_ptr(signInError("Sign-in timed out"))); });
        // The limit is kept in nanoseconds: 2'500'000'000 becomes 2500 ms.
        timer_.start(std::chrono::milliseconds(client_.authorizationTimeoutNanoseconds / 1'000'000));
        after(client_.discover(resource_, challenge_),
              [this](const OAuthClient::Discovery& found) { discovered(found); });
        return promise_.future();
    }

private:
    // Runs next with the value of a step; a failure or cancellation of the step ends the sign-in.
    template <typename T, typename Next>
    void after(QFuture<T> step, Next next) {
        // Lets cleanUp() cancel whichever step is running without knowing its type.
        current_ = [step]() mutable { step.cancel(); };
        whenFinished(step, this, [this, next = std::move(next)](QFuture<T> done) mutable {
            // Cleared before next runs, because next may call after() again and set the canceller
            // of the following step.
            current_ = nullptr;
            // A step can still report after the time-out or a cancellation has settled the
            // sign-in; its result is then ignored.
            if (promise_.settled()) return;
            const OAuthOutcome<T> outcome = outcomeOf(done);
            if (!outcome.value) return end(outcome.error);
            // Steps may simply throw: the exception becomes the failure of the sign-in. Code that
            // runs in other callbacks has no such net.
            try {
                next(*outcome.value);
            } catch (...) { end(std::current_exception()); }
        });
    }

    // Picks the registration, binds the port and fixes the redirect. A client ID given by the
    // caller wins over a stored registration, and a new one is requested only when neither exists
    // or the stored port is taken.
    void discovered(const OAuthClient::Discovery& found) {
        discovery_ = found;
        account_ = OAuthClient::registrationAccount(found.server.issuer);
        if (const std::optional<QString> stored = client_.read(account_)) {
            registration_ = OAuthClient::Registration::fromJson(ConnectorJson::parse(stored->toUtf8()));
            storedRegistration_ = true;
        }
        if (clientID_ && !clientID_->isEmpty()) {
            // This registration has no redirect, so the port below stays 0 and the system chooses
            // one.
            registration_ = OAuthClient::Registration{*clientID_, std::nullopt, QStringLiteral("none"), std::nullopt};
            storedRegistration_ = false;
        }
        // With no client and no way to register one, the sign-in stops here, before a port is
        // opened.
        if (!registration_ && !found.server.registrationEndpoint) throw OAuthError::needsClientID();
        // A stored redirect ties the sign-in to its port, because the server knows the client by
        // that exact redirect. Port 49152 in the stored redirect means binding 49152 again; no
        // stored redirect means 0.
        std::optional<int> port;
        if (registration_ && registration_->redirectUri)
            if (const std::optional<OAuthURL> stored = OAuthURL::split(*registration_->redirectUri))
                port = stored->portNumber();
        quint16 bound = 0;
        try {
            bound = listen(quint16(port.value_or(0)));
        } catch (const OAuthError&) {
            // A program holding a stored port must not block every sign-in with this issuer: a server
            // that registers clients gets a new registration on a port the system chooses.
            if (!storedRegistration_ || port.value_or(0) == 0 || !found.server.registrationEndpoint) throw;
            // With the registration gone, redirect_ below takes the numeric form on the new port,
            // and a new client is registered for it.
            registration_.reset();
            bound = listen(0);
        }
        redirect_ = registration_ && registration_->redirectUri ? *registration_->redirectUri
                                                                : loopbackRedirect("127.0.0.1", bound);
        // A stored redirect must equal one of the two forms on the port really bound. Another
        // scheme, host or path, or a missing port, would send the browser where this server does
        // not listen.
        if (redirect_ != loopbackRedirect("127.0.0.1", bound) && redirect_ != loopbackRedirect("localhost", bound))
            throw signInError("Invalid stored OAuth redirect URI");
        if (registration_) return registered(*registration_);
        after(registration(bound), [this](const OAuthClient::Registration& made) { registered(made); });
    }

    // A second call follows a failed bind and replaces that server. loopback_ is set before
    // start(), so cleanUp() reaches the new server even when start() throws.
    quint16 listen(quint16 port) {
        if (loopback_) loopback_->deleteLater();
        loopback_ = new OAuthLoopback(port, {}, this);
        return loopback_->start();
    }

    // Registers a client for the redirect; a server that refuses the numeric loopback form as
    // "invalid_redirect_uri" is asked once more with the named form on the same port.
    QFuture<OAuthClient::Registration> registration(quint16 port) {
        OAuthPromise<OAuthClient::Registration> answer;
        // The holder is shared so that a cancellation reaches the request now running, be it the
        // first or the second.
        auto attempt = std::make_shared<QFuture<OAuthClient::Registration>>(registrationRequest(redirect_));
        answer.onCancelled(this, [attempt] { attempt->cancel(); });
        whenFinished(*attempt, this, [this, answer, attempt, port](QFuture<OAuthClient::Registration> first) {
            const OAuthOutcome<OAuthClient::Registration> outcome = outcomeOf(first);
            if (!refusedRedirect(outcome.error)) return answer.settle(outcome);
            // Changed before the second request, since the authorization address, the callback
            // check and the code exchange must all use the redirect the server registered.
            redirect_ = loopbackRedirect("localhost", port);
            *attempt = registrationRequest(redirect_);
            whenFinished(*attempt, this,
                         [answer](QFuture<OAuthClient::Registration> second) { answer.settle(outcomeOf(second)); });
        });
        return answer.future();
    }

    // An exception_ptr can be inspected only by rethrowing it. Null, which stands for no failure,
    // gives false, as does any error other than a 400 with this exact detail.
    static bool refusedRedirect(const std::exception_ptr& error) {
        if (!error) return false;
        try {
            std::rethrow_exception(error);
        } catch (const OAuthError& failure) {
            return failure.kind == OAuthError::Kind::http && failure.status == 400 &&
                   failure.detail == QByteArray("invalid_redirect_uri");
        } catch (...) {}
        return false;
    }

    QFuture<OAuthClient::Registration> registrationRequest(const QString& redirect) {
        const nlohmann::json body = {{"client_name", "Ormiva"},
                                     {"redirect_uris", {redirect.toStdString()}},
                                     {"grant_types", {"authorization_code", "refresh_token"}},
                                     {"response_types", {"code"}},
                                     {"token_endpoint_auth_method", "none"}};
        // The second attempt runs in a callback outside the try of after(), so a refused address
        // has to travel through the future instead of being thrown.
        try {
            const QString address = OAuthClient::endpoint(*discovery_.server.registrationEndpoint);
            return client_.request<OAuthClient::Registration>({"POST",
                                                               address,
                                                               {{"Content-Type", "application/json"}},
                                                               QByteArray::fromStdString(body.dump()),
                                                               60000});
        } catch (const OAuthError& error) {
            OAuthPromise<OAuthClient::Registration> refused;
            refused.fail(error);
            return refused.future();
        }
    }

    void registered(OAuthClient::Registration registration) {
        if (registration.clientId.isEmpty()) throw signInError("OAuth registration did not return a client ID");
        // Saved with the redirect in use, so that the next sign-in with this issuer binds the same
        // port and reuses the client.
        registration.redirectUri = redirect_;
        registration_ = registration;
        client_.write(account_, QString::fromStdString(registration.toJson().dump()));
        // The state ties the callback to this sign-in. The verifier stays here until the exchange;
        // the browser's address carries only its SHA-256.
        const QString state = OAuthClient::random();
        verifier_ = OAuthClient::random();
        const QString address = OAuthClient::endpoint(discovery_.server.authorizationEndpoint);
        const OAuthURL parts = *OAuthURL::split(address);
        for (const auto& item : parts.queryItems())
            if (reservedNames.contains(item.first)) throw signInError("Ambiguous OAuth authorization endpoint");
        QList<QPair<QString, QString>> items{
            {QStringLiteral("response_type"), QStringLiteral("code")},
            {QStringLiteral("client_id"), registration.clientId},
            {QStringLiteral("redirect_uri"), redirect_},
            {QStringLiteral("state"), state},
            {QStringLiteral("code_challenge"), OAuthClient::base64url(OAuthClient::sha256(verifier_.toUtf8()))},
            {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
            {QStringLiteral("resource"), resource_}};
        if (const auto& scopes = discovery_.resource.scopesSupported; scopes && !scopes->isEmpty())
            items.append({QStringLiteral("scope"), scopes->join(u' ')});
        // The endpoint's own query is kept, and comes first: /auth?x=1 becomes
        // /auth?x=1&response_type=code and so on.
        QStringList query;
        if (parts.query && !parts.query->isEmpty()) query.append(*parts.query);
        for (const auto& [name, value] : items) query.append(OAuthURL::encoded(name) + u'=' + OAuthURL::encoded(value));
        const qsizetype queryStart = address.indexOf(u'?');
        // Names and values are percent-encoded already, so the address is read as encoded text;
        // encoding it again would change the values.
        const QUrl url = QUrl::fromEncoded((queryStart < 0 ? address : address.first(queryStart)).toUtf8() + '?' +
                                               query.join(u'&').toUtf8(),
                                           QUrl::StrictMode);
        const OAuthClient::OpenURL open = openURL_;
        after(loopback_->code(redirect_, state, [open, url] { return open(url); }),
              [this](const QString& code) { exchange(code); });
    }

    // The server checks the redirect against the one in the authorization request and the verifier
    // against the challenge, so both must be the very strings used there.
    void exchange(const QString& code) {
        const QString address = OAuthClient::endpoint(discovery_.server.tokenEndpoint);
        const QMap<QString, QString> fields{{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                            {QStringLiteral("code"), code},
                                            {QStringLiteral("redirect_uri"), redirect_},
                                            {QStringLiteral("code_verifier"), verifier_},
                                            {QStringLiteral("resource"), resource_}};
        after(client_.post(address, fields, *registration_), [this](const OAuthClient::TokenResponse& answer) {
            if (!OAuthClient::acceptable(answer)) throw signInError("Invalid OAuth token response");
            // The token endpoint, resource and registration travel with the tokens, which lets a
            // later refresh work without a new discovery.
            const OAuthClient::Tokens tokens{
                answer.accessToken,
                answer.refreshToken,
                answer.expiresIn ? std::optional<double>(OAuthClient::now() + *answer.expiresIn) : std::nullopt,
                discovery_.server.issuer,
                registration_->clientId,
                resource_,
                discovery_.server.tokenEndpoint,
                *registration_};
            finish(tokens);
        });
    }

    void finish(const OAuthClient::Tokens& tokens) {
        cleanUp();
        promise_.resolve(tokens);
        // Deferred, because this runs inside a callback of the object itself.
        deleteLater();
    }

    // Ends with a failure, or with the cancellation error when there is none.
    void end(std::exception_ptr failure) {
        if (promise_.settled()) return;
        cleanUp();
        // A caller's cancellation wins over a failure that arrives with it.
        if (failure && !promise_.cancelled())
            promise_.fail(failure);
        else
            promise_.cancel();
        deleteLater();
    }

    void cleanUp() {
        timer_.stop();
        // The canceller is taken out before it is called, so a nested or repeated cleanUp() cannot
        // call it twice.
        if (const auto step = std::exchange(current_, nullptr)) step();
        // Null when the sign-in ends before a port was needed, for example when discovery fails.
        if (loopback_) loopback_->stop();
    }

    OAuthClient& client_;
    const QString resource_;
    const std::optional<QString> challenge_;
    const std::optional<QString> clientID_;
    const OAuthClient::OpenURL openURL_;
    OAuthPromise<OAuthClient::Tokens> promise_;
    QTimer timer_;
    // Cancels the running step; null between steps.
    std::function<void()> current_;
    OAuthClient::Discovery discovery_;
    QString account_;
    std::optional<OAuthClient::Registration> registration_;
    // True only while registration_ comes from the store; only then may a busy port lead to a new
    // registration.
    bool storedRegistration_ = false;
    OAuthLoopback* loopback_ = nullptr;
    QString redirect_;
    QString verifier_;
};

QFuture<OAuthClient::Tokens> OAuthClient::authorize(const QString& resource, const std::optional<QString>& challenge,
                                                    const std::optional<QString>& clientID, OpenURL openURL) {
    // No owner is needed here: the object deletes itself once settled, or goes with the session.
    return (new OAuthSignIn(*this, resource, challenge, clientID, std::move(openURL)))->start();
}

// Adds the client's authentication to the form and sends it. Without a stated method the client
// counts as public and sends just its ID; refusals come back through the future, not as
// exceptions.
QFuture<OAuthClient::TokenResponse> OAuthClient::post(const QString& url, QMap<QString, QString> fields,
                                                      const Registration& registration) {
    OAuthHTTPRequest prepared{"POST", url, {{"Content-Type", "application/x-www-form-urlencoded"}}, {}, 60000};
    fields.insert(QStringLiteral("client_id"), registration.clientId);
    const QString method = registration.tokenEndpointAuthMethod.value_or(QStringLiteral("none"));
    OAuthPromise<TokenResponse> refused;
    if (method == QLatin1String("client_secret_post") || method == QLatin1String("client_secret_basic")) {
        if (!registration.clientSecret) {
            refused.fail(signInError("Missing OAuth client secret"));
            return refused.future();
        }
        if (method == QLatin1String("client_secret_post")) {
            fields.insert(QStringLiteral("client_secret"), *registration.clientSecret);
        } else {
            // ID and secret are each encoded before the colon joins them, as OAuth asks for Basic
            // authentication.
            const QString pair =
                OAuthURL::encoded(registration.clientId) + u':' + OAuthURL::encoded(*registration.clientSecret);
            prepared.headers.append({"Authorization", "Basic " + pair.toUtf8().toBase64()});
        }
    } else if (method != QLatin1String("none")) {
        // An unknown method is refused here instead of being sent without the client's
        // credentials.
        refused.fail(signInError("Unsupported OAuth client authentication method"));
        return refused.future();
    }
    // Built last, after the client fields have been added.
    prepared.body = form(fields);
    return request<TokenResponse>(prepared);
}

// QMap iterates in key order, so the order of insertion does not matter: code=x and client_id=y
// give client_id=y&code=x.
QByteArray OAuthClient::form(const QMap<QString, QString>& fields) {
    QStringList pairs;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        pairs.append(OAuthURL::encoded(it.key()) + u'=' + OAuthURL::encoded(it.value()));
    return pairs.join(u'&').toUtf8();
}

// The shared check for sign-in and refresh. The token type is compared without regard to case, and
// a token with white space is refused.
bool OAuthClient::acceptable(const TokenResponse& answer) {
    if (answer.accessToken.isEmpty() || answer.tokenType.toLower() != QLatin1String("bearer")) return false;
    for (const char32_t character : answer.accessToken.toUcs4())
        if (QChar::isSpace(character)) return false;
    // A missing lifetime and 0 both pass; negative, infinite and NaN values fail, which keeps the
    // computed expiry a usable number.
    return !answer.expiresIn || (std::isfinite(*answer.expiresIn) && *answer.expiresIn >= 0);
}

// Eight 32-bit words make 32 bytes, which become 43 base64url characters, the shortest length PKCE
// allows for a verifier.
QString OAuthClient::random() {
    std::array<quint32, 8> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return base64url(QByteArray(reinterpret_cast<const char*>(words.data()), sizeof words));
}

// Gives the 32 raw bytes, not hex; the PKCE challenge must be the base64url form of exactly these.
QByteArray OAuthClient::sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Uses - and _ in place of + and / and drops the padding, so the text needs no escaping in a
// query.
QString OAuthClient::base64url(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The key depends on the exact issuer text: a trailing slash more or less leads to another entry.
// Changing the prefix or the hash would orphan stored registrations.
QString OAuthClient::registrationAccount(const QString& issuer) {
    return QStringLiteral("oauth:issuer:") + base64url(sha256(issuer.toUtf8()));
}

// Seconds since 2001, so Unix time 978307260 gives 60. Token expiries are on this scale and must
// not be compared with Unix times.
double OAuthClient::now() {
    // 2001-01-01 00:00:00 UTC in Unix seconds.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 978'307'200.0;
}
