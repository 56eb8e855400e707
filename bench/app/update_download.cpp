// Downloads a 256 MiB update archive from an HTTPS server on 127.0.0.1 through the updater, checks
// its signature and unpacks it, and fetches the same archive with curl from the same server.
// Prints both download rates (the updater's up to the end of the signature check), the time to a
// ready update, and how often the backend reported a change, beside the load average; the
// updater's rate should be at least half of curl's, or it exits 1.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <sodium.h>

#include "foundation/UserDefaults.h"
#include "support/HttpsPeer.h"
#include "support/OwnInstallFolder.h"
#include "support/TarArchive.h"
#include "updates/Updater.h"

namespace {

// With the next constant this sets the payload: 256 × 1,048,576 = 268,435,456 bytes. Tar headers
// come on top, so later sums use archive.size() and not this product.
constexpr int kMembers = 256;
constexpr qsizetype kMemberSize = 1 << 20;

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2)
                                          : QStringLiteral("?");
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QTemporaryDir scratch;
    // Set before the updater exists, so a config folder resolved through this variable lands in
    // the scratch directory, which is deleted on exit.
    qputenv("XDG_CONFIG_HOME", scratch.filePath(QStringLiteral("config")).toLocal8Bit());
    // Has to come before the random bytes and the key pair below. It returns 1 when the library is
    // already initialised, so only a negative result is a failure.
    if (sodium_init() < 0) return 1;

    // An uncompressed tar of 256 members of 1 MiB each: the first progress report comes right
    // after the signature check and the first member.
    QList<TarArchive::Member> members;
    QByteArray block(kMemberSize, '\0');
    for (int i = 0; i < kMembers; ++i) {
        // QByteArray is implicitly shared: data() detaches from a copy the previous member still
        // holds, so refilling the one block does not overwrite earlier members.
        randombytes_buf(block.data(), block.size());
        members.append({QStringLiteral("share/blob-%1").arg(i), block, AE_IFREG, 0644, {}});
    }
    members.append({QStringLiteral("bin/ormiva"), QByteArray("#!/bin/sh\n"), AE_IFREG, 0755, {}});
    const QString archivePath = scratch.filePath(QStringLiteral("update.tar"));
    if (!TarArchive::write(archivePath, members, false)) return 1;
    QFile archiveFile(archivePath);
    archiveFile.open(QIODevice::ReadOnly);
    // From here the archive lives in memory: the same bytes are signed, served and counted for the
    // rates, so the file on disk can go.
    const QByteArray archive = archiveFile.readAll();
    archiveFile.close();
    QFile::remove(archivePath);

    QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, 0), secretKey(crypto_sign_SECRETKEYBYTES, 0);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                        reinterpret_cast<unsigned char*>(secretKey.data()));
    QByteArray signature(crypto_sign_BYTES, 0);
    // Signs the raw archive bytes with a key pair made for this run. The length pointer may be
    // null because a detached signature has the fixed size crypto_sign_BYTES.
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(archive.constData()), archive.size(),
                         reinterpret_cast<const unsigned char*>(secretKey.constData()));

    HttpsPeer peer;
    if (!peer.start()) {
        std::fprintf(stderr, "server: %s\n", qPrintable(peer.error));
        return 1;
    }
    peer.routes[QStringLiteral("/update.tar")] = {200, archive, {}, -1};
    // Built after the signing because it embeds the signature in base64 and the archive's exact
    // size. Its version 2.0.1 must stay above the 2.0.0 configured below, or there is no newer
    // version to offer.
    peer.routes[QStringLiteral("/feed.xml")].body =
        "<rss version=\"2.0\"><channel><item><version>2.0.1</version><enclosure url=\"" +
        peer.url(QStringLiteral("/update.tar")).toUtf8() + "\" length=\"" + QByteArray::number(archive.size()) +
        "\" edSignature=\"" + signature.toBase64() + "\"/></item></channel></rss>";

    // curl, from the same server.
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                        QStringLiteral("--cacert"), peer.certificatePath(), QStringLiteral("-w"),
                                        QStringLiteral("%{speed_download}"), peer.url(QStringLiteral("/update.tar"))});
    // An event loop keeps sockets and timers of this thread running while curl works; a blocking
    // waitForFinished() would hold them up.
    QEventLoop curlDone;
    QObject::connect(&curl, &QProcess::finished, &curlDone, &QEventLoop::quit);
    curlDone.exec();
    const double curlRate = curl.readAllStandardOutput().toDouble();

    UpdateHost host;
    host.installRoot = ownInstallFolder(scratch.filePath(QStringLiteral("install/ormiva")));
    // /bin/true succeeds without doing anything, so running it as the installer changes nothing.
    host.installer = QStringLiteral("/bin/true");
    host.resultFile = scratch.filePath(QStringLiteral("update-result"));
    const QVariantMap entries{{UpdateConfiguration::feedURLKey, peer.url(QStringLiteral("/feed.xml"))},
                              {UpdateConfiguration::publicKeyKey, QString::fromLatin1(publicKey.toBase64())},
                              {UpdateConfiguration::versionKey, QStringLiteral("2.0.0")}};
    Updater updater([entries](const QString& key) { return entries.value(key); }, host);
    updater.start();
    if (!updater.canCheckForUpdates()) {
        std::fprintf(stderr, "no update check: %s\n", qPrintable(updater.status().value_or(QString())));
        return 1;
    }
    int changes = 0;
    // Copied by value, because the wrapper below replaces the member: through a reference it would
    // call itself without end. The wrapper has to forward each call, or the updater's own handler
    // would no longer hear of backend changes.
    const auto refresh = updater.backend().onChange;
    updater.backend().onChange = [&] {
        ++changes;
        refresh();
    };

    QElapsedTimer clock;
    qint64 verifiedMs = -1;
    // Also the context object of the connection. It is destroyed before the updater, which cuts
    // the connection before the locals used by the lambda are gone.
    QEventLoop ready;
    QObject::connect(&updater, &Updater::changed, &ready, [&] {
        const QString status = updater.status().value_or(QString());
        // Phases are recognised by the status text, so rewording it in the updater breaks this
        // measurement. The test for a negative value keeps the first match; later progress reports
        // leave it alone.
        if (verifiedMs < 0 && status.startsWith(QStringLiteral("Preparing update · "))) verifiedMs = clock.elapsed();
        if (updater.state().kind == UpdateState::Kind::ready || status.startsWith(QStringLiteral("Update failed")))
            ready.quit();
    });
    // Started before the check, so both times include fetching the feed as well as the archive.
    clock.start();
    updater.checkForUpdates();
    ready.exec();
    const qint64 readyMs = clock.elapsed();
    if (updater.state().kind != UpdateState::Kind::ready) {
        std::fprintf(stderr, "update failed: %s\n", qPrintable(updater.status().value_or(QString())));
        return 1;
    }
    const double mib = static_cast<double>(archive.size()) / (1 << 20);
    // Bytes over seconds: 256 MiB verified after 800 ms would give 320 MiB/s. The interval covers
    // feed, download, signature check and first member, while curl's figure covers its transfer
    // alone.
    const double updaterRate = static_cast<double>(archive.size()) / (static_cast<double>(verifiedMs) / 1000.0);
    std::printf("load average %s\n", qPrintable(loadAverage()));
    std::printf("archive %.1f MiB\n", mib);
    std::printf("curl download            %8.1f MiB/s\n", curlRate / (1 << 20));
    std::printf("updater download+verify  %8.1f MiB/s (%lld ms)\n", updaterRate / (1 << 20),
                static_cast<long long>(verifiedMs));
    std::printf("ready (unpacked)         %8lld ms\n", static_cast<long long>(readyMs));
    std::printf("ratio to curl            %8.2f (target at least 0.50)\n", updaterRate / curlRate);
    std::printf("onChange calls           %8d\n", changes);
    // The limit itself passes: against 600 MiB/s from curl, 300 is enough and 299 is not.
    return updaterRate >= 0.5 * curlRate ? 0 : 1;
}
