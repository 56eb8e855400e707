/*
 * Gathers what the user typed for one connector and, in save(), turns it into a record that the
 * store takes or refuses. Fields keep the text as typed; trimming happens only while the record is
 * built. The form's own failure and the store's are two separate texts, the second followed live
 * from the store. A refused save leaves the rows in place for another try.
 */
#include "connectors/ConnectorFormModel.h"

#include "connectors/ConnectorAdding.h"
#include "connectors/ConnectorStore.h"

#include <QSet>
#include <QUrl>
#include <QUuid>

namespace {

// Spaces and tabs only: a line break inside a name stays for the store to refuse.
QString trimBlanks(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (first < last && blank(text[first])) ++first;
    while (last > first && blank(text[last - 1])) --last;
    return text.mid(first, last - first);
}

}  // namespace

ConnectorStore* ConnectorFormModel::store() const { return store_; }

ConnectorFormModel::ConnectorFormModel(QObject* parent) : QObject(parent), headers_(this), environment_(this) {}

void ConnectorFormModel::setStore(ConnectorStore* store) {
    if (store_ == store) return;
    QObject::disconnect(storeErrorWatch_);
    store_ = store;
    if (store)
        storeErrorWatch_ = connect(store, &ConnectorStore::errorChanged, this, &ConnectorFormModel::storeErrorChanged);
    emit storeChanged();
    emit storeErrorChanged();
}

QString ConnectorFormModel::storeError() const { return store_ ? store_->error().value_or(QString()) : QString(); }

bool ConnectorFormModel::offersOAuth() const {
    // A scheme typed as "HTTPS:" parses as https but fails the text test below, so OAuth is not
    // offered for it.
    const QUrl parsed(url_, QUrl::StrictMode);
    // QUrl lower-cases the scheme; the exact text decides.
    return parsed.isValid() && url_.startsWith(QLatin1String("https:"));
}

bool ConnectorFormModel::save() {
    if (!store_) return false;
    QMap<QString, QString> env;
    QSet<QString> envNames;
    bool duplicate = false;
    for (const ConnectorFormRows::Row& row : environment_.rows()) {
        const QString name = trimBlanks(row.name);
        // The map would silently keep just the last value of a repeated name, so repeats are noted
        // here. Names are compared after trimming: "A" and "A " clash, as do two empty names.
        duplicate = duplicate || envNames.contains(name);
        envNames.insert(name);
        env.insert(name, row.value);
    }
    if (!http_ && duplicate) {
        setError(QLatin1String(duplicateEnvironment));
        return false;
    }

    Connector record;
    record.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    record.name = name_.trimmed();
    if (http_) {
        record.transport = Connector::Http{url_.trimmed()};
    } else {
        // One argument per line, kept exactly: a blank line is an empty argument.
        const QStringList args = args_.isEmpty() ? QStringList() : args_.split(u'\n');
        // Empty text means no arguments at all, where split() alone would give one empty argument.
        // Lines "a", "" and "b" give three.
        record.transport = Connector::Stdio{command_.trimmed(), args, env};
    }
    record.enabled = true;
    record.writePolicy = Connector::WritePolicy::ask;
    record.scope = Connector::AllChats{};
    record.source = Connector::Manual{};
    if (usesOAuth())
        record.auth = Connector::OAuth{};
    else
        record.auth = Connector::HeadersAuth{};

    // Stays empty under OAuth, even when header rows were filled in before the switch was turned
    // on.
    ConnectorStore::Headers headerPairs;
    if (http_ && !usesOAuth())
        for (const ConnectorFormRows::Row& row : headers_.rows()) headerPairs.append({trimBlanks(row.name), row.value});

    if (const std::optional<QString> failure = ConnectorAdding::add(*store_, record, headerPairs)) {
        setError(*failure);
        return false;
    }
    headers_.clear();
    environment_.clear();
    // Taken before closed() is emitted, so the last steps use only locals, whatever a slot does to
    // this form.
    ConnectorStore& store = *store_;
    emit closed();
    ConnectorAdding::startTest(store, record.id);
    return true;
}

void ConnectorFormModel::setError(const QString& error) {
    if (error_ == error) return;
    error_ = error;
    emit errorChanged();
}
