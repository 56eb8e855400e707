#pragma once

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <optional>

class QNetworkReply;

// One GET of the update feed or archive over https only (redirects too), without cookies, into a
// sink, refused once it passes its limit. Reports on the main thread.
class UpdateDownload : public QObject {
    Q_OBJECT
public:
    UpdateDownload(QNetworkAccessManager& network, QObject* parent = nullptr);
    ~UpdateDownload() override;

    // Writes the body into `sink`; fails past `limit` bytes.
    void start(const QUrl& address, QIODevice& sink, quint64 limit);
    // Stops without a report.
    void abort();

    static QNetworkAccessManager* makeNetwork(QObject* parent);

signals:
    void lengthKnown(quint64 bytes);
    void received(quint64 bytes);
    // None when the whole body arrived, else why not.
    void finished(std::optional<QString> error);

private:
    void read();
    void fail(const QString& error);
    void done();

    QNetworkAccessManager& network_;
    QPointer<QNetworkReply> reply_;
    QIODevice* sink_ = nullptr;
    quint64 limit_ = 0;
    quint64 total_ = 0;
};
