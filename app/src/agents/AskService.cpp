// The question service's parts that need no lanes: its making, the journal's names and the text rules.

#include "agents/AskService.h"

#include <QCoreApplication>

#include "agents/WholeFileWriter.h"

namespace {

bool isLineBreak(QChar c) {
    return c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029) ||
           c == QChar(0x0085);
}

// At least 1 for a valid start, so the loop in prose moves on after every run.
qsizetype runLength(const QString& text, qsizetype start) {
    qsizetype end = start;
    while (end < text.size() && text[end] == text[start]) ++end;
    return end - start;
}

// One or two tildes open nothing, so a mention between "~~" pairs still counts.
bool opensRegion(QChar fence, qsizetype length) { return fence == u'`' || (fence == u'~' && length >= 3); }

}  // namespace

AskService::AskService(QString dataDir, Clock& clock, QObject* parent)
    : QObject(parent), dataDir_(std::move(dataDir)), clock_(clock) {
    // Without an application object there is no quit signal to connect; the writer's destructor
    // still writes what is waiting.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &AskService::flushJournal);
}

AskService::~AskService() {
    // Cut before the members go, so no signal reaches a half-destroyed service. The const view
    // keeps Qt's shared containers from detaching in the loop.
    for (const QMetaObject::Connection& connection : std::as_const(subscriptions_)) disconnect(connection);
    for (const QMetaObject::Connection& connection : std::as_const(turns_)) disconnect(connection);
}

QString AskService::journalPath() const { return dataDir_ + QStringLiteral("/asks.json"); }

void AskService::flushJournal() {
    if (journalWriter_) journalWriter_->flush();
}

QSet<QString> AskService::questionIds() const {
    QSet<QString> ids;
    ids.reserve(records_.size());
    for (const Record& made : records_) ids.insert(made.id + QStringLiteral("-question"));
    return ids;
}

QString AskService::prose(const QString& text) {
    // Blanks go into the copy while the scan reads the untouched text, so positions and run
    // lengths stay those of the original.
    QString out = text;
    QChar fence;
    qsizetype fenceLength = 0;  // 0: outside any code region
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        if (c == u'`' || c == u'~') {
            const qsizetype length = runLength(text, i);
            // Both answers are taken before the state changes, so a closing run cannot open a
            // region too. In "`` a ` @Bob `` @Ann" the single backtick is shorter than the fence
            // of 2 and closes nothing, so only "@Ann" survives. A region never closed runs to the
            // end of the text.
            const bool closes = fenceLength > 0 && c == fence && length == fenceLength;
            const bool opens = fenceLength == 0 && opensRegion(c, length);
            // Every run goes, also one that neither opens nor closes a region.
            for (qsizetype j = i; j < i + length; ++j) out[j] = u' ';
            if (closes) fenceLength = 0;
            if (opens) {
                fence = c;
                fenceLength = length;
            }
            i += length;
            continue;
        }
        if (fenceLength > 0) out[i] = isLineBreak(c) ? QChar(u'\n') : QChar(u' ');
        ++i;
    }
    return out;
}
