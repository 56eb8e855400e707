#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "bridge/BindingCheck.h"
#include "bridge/CallbackInterfaces.h"
#include "coreclient/CoreClientEventSpool.h"
#include "coreclient/CoreClientSink.h"
#include "support/CoreEventTestSupport.h"
#include "support/TestRegistry.h"

using namespace testevents;

namespace {

constexpr int kBig = 30'000;

// The descriptor this process holds on `path`, found through /proc.
int descriptorOf(const QString& path) {
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& entry : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(fds.filePath(entry)) == QFileInfo(path).canonicalFilePath()) return entry.toInt();
    }
    return -1;
}

}  // namespace

class CoreEventQueueTest : public QObject {
    Q_OBJECT

    QTemporaryDir spoolDir_;
    FakeMainThread main_;
    std::unique_ptr<RecordingReceiver> receiver_;
    std::shared_ptr<CoreClient::Sink> sink_;

    void makeSink(const QString& spoolDirectory) {
        receiver_ = std::make_unique<RecordingReceiver>();
        sink_ = std::make_shared<CoreClient::Sink>(receiver_.get(), main_.environment(QStringList{spoolDirectory}));
    }
    void send(int from, int to, int size = 16) {
        for (int i = from; i < to; ++i) sink_->onEvent(sized(i, size));
    }
    QList<int> delivered() const {
        QList<int> all;
        for (const auto& batch : receiver_->batches) all += indicesOf(batch);
        return all;
    }

private slots:
    void init() {
        main_.runAll();
        main_.now = {};
        makeSink(spoolDir_.path());
    }
    void cleanup() {
        main_.runAll();
        sink_.reset();
        QVERIFY(spillFiles(spoolDir_.path()).isEmpty());
    }

    void oneDrainPendingAtATimeAndBatchesOf256() {
        sink_->onEvent(sized(0));
        QCOMPARE(main_.pendingCount(), 1u);
        send(1, 1000);
        QCOMPARE(main_.pendingCount(), 1u);
        QCOMPARE(sink_->queuedEventCount(), 1000);

        QList<int> sizes;
        while (main_.runNext()) sizes.append(receiver_->batches.last().size());
        QCOMPARE(sizes, (QList<int>{256, 256, 256, 232}));
        QCOMPARE(delivered(), range(0, 1000));
        QCOMPARE(sink_->queuedEventCount(), 0);

        // Idle again: the next event schedules a drain of its own.
        sink_->onEvent(sized(1000));
        QCOMPARE(main_.pendingCount(), 1u);
    }

    // An event that arrives while a drain delivers (after its batch was decided) gets a
    // drain of its own.
    void eventArrivingDuringADrainIsNeverLeftBehind() {
        send(0, 1);
        receiver_->onDelivery = [this] {
            receiver_->onDelivery = nullptr;
            send(1, 2);
        };
        QVERIFY(main_.runNext());
        QCOMPARE(main_.pendingCount(), 1u);
        main_.runAll();
        QCOMPARE(delivered(), (QList<int>{0, 1}));
    }

    // A stream wakes the main thread once per drain interval, not once per few events;
    // after a quiet interval an event is drained at once.
    void aDrainSoonAfterTheLastWaitsForTheRestOfTheInterval() {
        using namespace std::chrono_literals;
        send(0, 1);
        QVERIFY(main_.runNext());
        QCOMPARE(delivered(), QList<int>{0});

        main_.now += 500us;
        send(1, 2);
        QVERIFY(main_.runNext());
        QCOMPARE(receiver_->batches.size(), 1);
        QCOMPARE(main_.pendingCount(), 1u);
        QCOMPARE(main_.nextDelay(), 2ms);
        send(2, 3);
        QCOMPARE(main_.pendingCount(), 1u);

        main_.now += 2ms;
        QVERIFY(main_.runNext());
        QCOMPARE(indicesOf(receiver_->batches.last()), (QList<int>{1, 2}));

        main_.now += CoreClient::Sink::drainInterval;
        send(3, 4);
        QVERIFY(main_.runNext());
        QCOMPARE(delivered(), range(0, 4));
        QCOMPARE(main_.pendingCount(), 0u);
    }

    // Through the core's callback entry the sink keeps the core's bytes as they came, unread;
    // a record that does not read is reported and skipped when it is drained.
    void theEntryHandsTheSinkTheCoresBytesUnread() {
        BindingCheck::ensureCoreInitialized();
        const std::uint64_t handle = FfiConverter<std::shared_ptr<CoreEventSink>>::lower(sink_);
        const CoreEvent first = sized(0);
        const CoreEvent last = sized(1);
        for (const QByteArray& bytes : {FfiConverter<CoreEvent>::lowerBytes(first),
                                        FfiConverter<CoreEvent>::lowerBytes(first) + QByteArray(1, '\0'),
                                        FfiConverter<CoreEvent>::lowerBytes(last)}) {
            CoreCallStatus status{KELVARAN_CORE_CALL_OK, CoreBuffer{0, 0, nullptr}};
            std::uint8_t scratch[8];
            coreEventSinkCallbacks()->on_event(handle, coreBufferFromBytes(bytes), scratch, &status);
            QCOMPARE(status.code, KELVARAN_CORE_CALL_OK);
        }
        QCOMPARE(sink_->queuedEventCount(), 3);
        main_.runAll();
        QCOMPARE(delivered(), (QList<int>{0, 1}));
        QCOMPARE(receiver_->failures,
                 QStringList{QStringLiteral(
                     "1 pending core events could not be read and were skipped. Restart the affected sessions.")});
        coreEventSinkCallbacks()->free(handle);
    }

    void spillsAtTheEventCountThreshold() {
        send(0, 99'999, 20);
        QVERIFY(spillFiles(spoolDir_.path()).isEmpty());
        send(99'999, 100'000, 20);
        const QStringList files = spillFiles(spoolDir_.path());
        QCOMPARE(files.size(), 1);
        QCOMPARE(QFileInfo(spoolDir_.filePath(files.first())).size(), 100'000 * (8 + 20));
        QCOMPARE(sink_->queuedEventCount(), 100'000);
        main_.runAll();
        QCOMPARE(delivered(), range(0, 100'000));
    }

    void spillsWhenTheByteTotalReachesExactlyTheLimit() {
        const int half = int(CoreClient::Sink::spillByteCount / 2);
        sink_->onEvent(sized(0, half));
        QVERIFY(spillFiles(spoolDir_.path()).isEmpty());
        sink_->onEvent(sized(1, half));
        QCOMPARE(spillFiles(spoolDir_.path()).size(), 1);
    }

    void spillFileIsPrivateAndNamedByAnUpperCaseUuid() {
        send(0, 280, kBig);
        const QStringList files = spillFiles(spoolDir_.path());
        QCOMPARE(files.size(), 1);
        QVERIFY(QRegularExpression(
                    QStringLiteral("^ormiva-events-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(files.first())
                    .hasMatch());
        struct stat info{};
        QCOMPARE(::stat(QFile::encodeName(spoolDir_.filePath(files.first())).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);
    }

    // 290 events of 30,000 bytes: the 280th reaches 8,400,000 bytes and spills 280
    // records; the first drain takes 256 of them, the second the other 24, deletes the
    // file and adds the 10 memory events.
    void spooledEventsGoStrictlyBeforeMemoryEvents() {
        send(0, 290, kBig);
        QCOMPARE(sink_->queuedEventCount(), 290);
        QVERIFY(main_.runNext());
        QCOMPARE(indicesOf(receiver_->batches.last()), range(0, 256));
        QCOMPARE(spillFiles(spoolDir_.path()).size(), 1);
        QVERIFY(main_.runNext());
        QCOMPARE(indicesOf(receiver_->batches.last()), range(256, 290));
        QVERIFY(spillFiles(spoolDir_.path()).isEmpty());
        QCOMPARE(main_.pendingCount(), 0u);
    }

    void orderHoldsAcrossSpillBoundaries() {
        send(0, 290, kBig);
        QVERIFY(main_.runNext());
        // A second spill appends behind the 24 unread records.
        send(290, 570, kBig);
        send(570, 575);
        main_.runAll();
        QCOMPARE(delivered(), range(0, 575));
        for (const auto& batch : receiver_->batches) QVERIFY(batch.size() <= 256);
    }

    void eventLargerThanABatchTravelsAlone_data() {
        QTest::addColumn<bool>("spillWorks");
        QTest::newRow("from the spill file") << true;
        QTest::newRow("from memory") << false;
    }
    void eventLargerThanABatchTravelsAlone() {
        QFETCH(bool, spillWorks);
        QTemporaryDir scratch;
        QFile blocker(scratch.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        makeSink(spillWorks ? spoolDir_.path() : blocker.fileName());
        sink_->onEvent(sized(0));
        sink_->onEvent(sized(1, 9'000'000));
        sink_->onEvent(sized(2));
        main_.runAll();
        QList<QList<int>> batches;
        for (const auto& batch : receiver_->batches) batches.append(indicesOf(batch));
        QCOMPARE(batches, (QList<QList<int>>{{0}, {1}, {2}}));
    }

    // Spilling to a folder that cannot hold the file: events stay in memory, drains go
    // on, and the message comes once per failed attempt; attempts back off.
    void failedSpillKeepsEventsInMemoryAndBacksOff() {
        QTemporaryDir scratch;
        QFile blocker(scratch.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        makeSink(blocker.fileName());

        send(0, 290, kBig);
        QCOMPARE(sink_->queuedEventCount(), 290);
        QVERIFY(main_.runNext());
        QCOMPARE(receiver_->batches.last().size(), 256);
        QCOMPARE(receiver_->failures,
                 QStringList{QStringLiteral(
                     "Event buffer could not spill to disk: Not a directory. Pending events remain in memory.")});

        // Past the threshold again, but within the back-off: no attempt, no message.
        send(290, 600, kBig);
        QVERIFY(main_.runNext());
        QCOMPARE(receiver_->failures.size(), 1);

        main_.now += std::chrono::seconds(1);
        send(600, 900, kBig);
        QVERIFY(main_.runNext());
        QCOMPARE(receiver_->failures.size(), 2);

        // The back-off doubled: one second more is not enough.
        main_.now += std::chrono::seconds(1);
        send(900, 1200, kBig);
        main_.runAll();
        QCOMPARE(receiver_->failures.size(), 2);
        QCOMPARE(delivered(), range(0, 1200));
    }

    // $XDG_RUNTIME_DIR names a folder that cannot take the file: the spill goes to the
    // temporary folder instead, and nothing is reported.
    void unusableRuntimeFolderFallsBackToTheTemporaryFolder_data() {
        QTest::addColumn<QString>("runtime");
        QTest::newRow("missing folder") << QStringLiteral("gone");
        QTest::newRow("a file") << QStringLiteral("not-a-folder");
    }
    void unusableRuntimeFolderFallsBackToTheTemporaryFolder() {
        QFETCH(QString, runtime);
        QTemporaryDir scratch;
        QTemporaryDir temporary;
        QFile blocker(scratch.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray savedTemporary = qgetenv("TMPDIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(scratch.filePath(runtime)));
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));
        const QStringList folders = CoreClient::EventSpool::defaultDirectories();
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        qputenv("TMPDIR", savedTemporary);
        QCOMPARE(folders, (QStringList{scratch.filePath(runtime), temporary.path()}));

        receiver_ = std::make_unique<RecordingReceiver>();
        sink_ = std::make_shared<CoreClient::Sink>(receiver_.get(), main_.environment(folders));
        send(0, 290, kBig);
        QCOMPARE(spillFiles(temporary.path()).size(), 1);
        QCOMPARE(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("not-a-folder")});
        main_.runAll();
        QCOMPARE(delivered(), range(0, 290));
        QVERIFY(receiver_->failures.isEmpty());
        QVERIFY(spillFiles(temporary.path()).isEmpty());
    }

    // While one core thread writes a spill, another keeps delivering and the main thread
    // keeps draining: each thread's events still arrive in the order it sent them, after
    // everything queued before them, and none is lost.
    void orderHoldsWhileASpillIsWritten() {
        constexpr int kSmallFrom = 1'000'000;
        constexpr int kSmallCount = 5'000;
        send(0, 279, kBig);
        std::atomic<bool> go{false};
        std::thread spiller([&] {
            while (!go) std::this_thread::yield();
            sink_->onEvent(sized(279, kBig));
            for (int i = 280; i < 300; ++i) sink_->onEvent(sized(i, kBig));
        });
        std::thread other([&] {
            while (!go) std::this_thread::yield();
            for (int i = kSmallFrom; i < kSmallFrom + kSmallCount; ++i) sink_->onEvent(sized(i));
        });
        go = true;
        // Drains start once the spill file is there, while its bytes may still be going in.
        QDeadlineTimer deadline(60'000);
        while (spillFiles(spoolDir_.path()).isEmpty() && !deadline.hasExpired()) std::this_thread::yield();
        QVERIFY(!deadline.hasExpired());
        const int total = 300 + kSmallCount;
        while (delivered().size() < total && !deadline.hasExpired()) {
            if (!main_.runNext()) std::this_thread::yield();
        }
        spiller.join();
        other.join();
        main_.runAll();

        QList<int> big;
        QList<int> small;
        for (int index : delivered()) (index >= kSmallFrom ? small : big).append(index);
        QCOMPARE(big, range(0, 300));
        QCOMPARE(small, range(kSmallFrom, kSmallFrom + kSmallCount));
        QVERIFY(receiver_->failures.isEmpty());
        QCOMPARE(sink_->queuedEventCount(), 0);
    }

    // A damaged length: the spool is dropped with a count of what was lost, and the
    // memory events still come, in the same drain.
    void corruptSpillFileIsDroppedAndMemoryGoesOn() {
        send(0, 290, kBig);
        const QString path = spoolDir_.filePath(spillFiles(spoolDir_.path()).first());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(qint64(kBig + 8) * 3));
        file.write(QByteArray(8, '\xff'));
        file.close();

        QVERIFY(main_.runNext());
        QCOMPARE(indicesOf(receiver_->batches.last()), range(280, 290));
        QCOMPARE(receiver_->failures,
                 QStringList{QStringLiteral("Cannot read pending core events: The spill file is damaged; 280 events "
                                            "were lost. Restart the affected sessions.")});
        QVERIFY(spillFiles(spoolDir_.path()).isEmpty());
        QCOMPARE(sink_->queuedEventCount(), 0);
    }

    void undecodableRecordIsSkippedAndTheRestDelivered() {
        send(0, 290, kBig);
        QFile file(spoolDir_.filePath(spillFiles(spoolDir_.path()).first()));
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The case tag of record 1 becomes one no CoreEvent has.
        QVERIFY(file.seek(qint64(kBig + 8) + 8));
        file.write(QByteArray::fromHex("0000007f"));
        file.close();

        main_.runAll();
        QCOMPARE(delivered(), QList<int>{0} + range(2, 290));
        QCOMPARE(receiver_->failures,
                 QStringList{QStringLiteral(
                     "1 pending core events could not be read and were skipped. Restart the affected sessions.")});
    }

    // A read the file system refuses for now: nothing is delivered, the message comes
    // once, and the same record is tried again on a timer.
    void transientReadFailureIsRetriedOnATimer() {
        send(0, 290, kBig);
        const QString path = spoolDir_.filePath(spillFiles(spoolDir_.path()).first());
        const int fd = descriptorOf(path);
        QVERIFY(fd >= 0);
        const int saved = ::dup(fd);
        const int folder = ::open(QFile::encodeName(spoolDir_.path()).constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(::dup2(folder, fd) == fd);

        QVERIFY(main_.runNext());
        QVERIFY(receiver_->batches.last().isEmpty());
        QCOMPARE(receiver_->failures,
                 QStringList{QStringLiteral(
                     "Cannot read pending core events: Is a directory. Restart the affected sessions.")});
        QCOMPARE(main_.pendingCount(), 1u);
        QCOMPARE(main_.nextDelay(), std::chrono::milliseconds(500));
        // A new event waits for the retry rather than scheduling a drain of its own.
        send(290, 291);
        QCOMPARE(main_.pendingCount(), 1u);

        QVERIFY(main_.runNext());
        QCOMPARE(receiver_->failures.size(), 1);
        QCOMPARE(main_.nextDelay(), std::chrono::milliseconds(1000));

        QVERIFY(::dup2(saved, fd) == fd);
        ::close(saved);
        ::close(folder);
        main_.runAll();
        QCOMPARE(delivered(), range(0, 291));
        QCOMPARE(receiver_->failures.size(), 1);
    }

    void queuedEventCountCountsMemoryAndSpilledEvents() {
        QCOMPARE(sink_->queuedEventCount(), 0);
        send(0, 285, kBig);
        QCOMPARE(sink_->queuedEventCount(), 285);
        QVERIFY(main_.runNext());
        QCOMPARE(sink_->queuedEventCount(), 285 - 256);
    }

    void drainWithoutItsClientStillTakesTheBatch() {
        send(0, 10);
        receiver_.reset();
        QVERIFY(main_.runNext());
        QCOMPARE(sink_->queuedEventCount(), 0);
        receiver_ = std::make_unique<RecordingReceiver>();
    }

    void closingDeletesTheSpillFile() {
        send(0, 290, kBig);
        QCOMPARE(spillFiles(spoolDir_.path()).size(), 1);
        sink_->close();
        QVERIFY(spillFiles(spoolDir_.path()).isEmpty());
        // Past the threshold, but closed: no new file.
        send(290, 300, kBig);
        QVERIFY(spillFiles(spoolDir_.path()).isEmpty());
    }

    void spoolAppendsAndReadsRecordsAsWritten() {
        CoreClient::EventSpool spool(spoolDir_.path());
        spool.append({QByteArray("abc"), QByteArray(), QByteArray(5, 'x')});
        QFile file(spool.path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().toHex(), QByteArray("0000000000000003616263"
                                                    "0000000000000000"
                                                    "00000000000000057878787878"));
        QCOMPARE(spool.read(2, 100), (QList<QByteArray>{"abc", ""}));
        QCOMPARE(spool.count(), 1);
        // A record past the byte budget stays unless it is the first of the batch.
        spool.append({QByteArray(10, 'y')});
        QCOMPARE(spool.read(10, 6), (QList<QByteArray>{QByteArray(5, 'x')}));
        QCOMPARE(spool.read(10, 6), (QList<QByteArray>{QByteArray(10, 'y')}));
        QCOMPARE(spool.count(), 0);
    }
};

ORMIVA_TEST_GUILESS_MAIN(CoreEventQueueTest)
#include "core_event_queue_test.moc"
