// What leaves the machine: every outgoing crash event is rebuilt from an allow-list, and paths
// that remain become placeholders.

#include <QtTest>

#include "diagnostics/CrashReportBackend.h"
#include "diagnostics/DiagnosticPrivacy.h"
#include "support/TestRegistry.h"

namespace {

// Handed to the scrubbing functions as an argument, so the results do not depend on the account
// that runs the tests.
const QString home = QStringLiteral("/home/ann");

// Fills every field that the tests inspect, so a value missing after scrubbing was removed and not
// simply never set. The address must be at least 0x10, or the symbol address would wrap around.
CrashFrame fullFrame(quint64 address, const QString& package) {
    CrashFrame frame;
    frame.instructionAddress = address;
    // Clears the low 12 bits, rounding down to a multiple of 0x1000. For 0x5000 that changes
    // nothing, and the symbol address becomes 0x4ff0.
    frame.imageAddress = address & ~quint64(0xfff);
    frame.symbolAddress = address - 0x10;
    frame.inApp = true;
    frame.package = package;
    frame.function = QStringLiteral("openProject(ann-secret-project)");
    frame.fileName = QStringLiteral("/home/ann/src/secret/main.cpp");
    frame.lineNumber = 42;
    return frame;
}

// The register is there to be dropped: a scrubbed stack must come back without any.
CrashStackTrace stackOf(std::initializer_list<CrashFrame> frames) {
    CrashStackTrace stack;
    stack.frames = frames;
    stack.registers = {{QStringLiteral("rip"), QStringLiteral("0x1234")}};
    return stack;
}

// Has a value in each field that scrubbing must keep, replace or clear, and the texts carry the
// words that the leak search looks for. Tags, exceptions, images and the event's own stack stay
// unset; tests that need them add them. The only stack sits on the first thread.
CrashEvent eventWithEverything() {
    CrashEvent event;
    event.level = QStringLiteral("fatal");
    event.eventId = QStringLiteral("0123456789abcdef0123456789abcdef");
    event.timestamp = QDateTime(QDate(2026, 12, 16), QTime(5, 1, 2), Qt::UTC);
    event.release = QStringLiteral("ormiva@1.2.3");
    event.distribution = QStringLiteral("77");
    event.platform = QStringLiteral("c");
    event.message = QStringLiteral("could not open /home/ann/secret");
    event.user = {{QStringLiteral("username"), QStringLiteral("ann")}};
    event.extra = {{QStringLiteral("prompt"), QStringLiteral("fix the login")}};
    event.contexts = {{QStringLiteral("device"), QJsonObject{{QStringLiteral("name"), QStringLiteral("ann-laptop")}}}};
    event.breadcrumbs = QJsonArray{QJsonObject{{QStringLiteral("message"), QStringLiteral("opened secret")}}};
    event.threads = {{QStringLiteral("main"), stackOf({fullFrame(0x5000, QStringLiteral("/home/ann/bin/ormiva"))})}};
    return event;
}

}  // namespace

class CrashReportScrubTest : public QObject {
    Q_OBJECT

private slots:
    void scrubPath_data() {
        QTest::addColumn<std::optional<QString>>("value");
        QTest::addColumn<std::optional<QString>>("expected");
        const std::optional<QString> none;
        // Decodes UTF-8 because the expected "~/…" contains an ellipsis, which Latin-1 cannot
        // represent.
        const auto text = [](const char* value) { return std::optional<QString>(QString::fromUtf8(value)); };
        // A missing path stays missing and does not turn into a placeholder.
        QTest::newRow("absent") << none << none;
        QTest::newRow("under home") << text("/home/ann/work/libtool.so") << text("~/…");
        QTest::newRow("home itself") << text("/home/ann") << text("~/…");
        // The home folder is found in the middle of the text too, and the whole text is replaced,
        // including what stands before it.
        QTest::newRow("home inside a longer text") << text("file:///home/ann/x") << text("~/…");
        // Not below the home folder passed in, yet still treated as personal: the user name in it
        // must not get through.
        QTest::newRow("another user's folder here") << text("/home/bob/app/Ormiva") << text("~/…");
        // Begins with the same characters as the home folder but is a different one. Cutting off a
        // plain prefix would leave "a/lib.so" behind.
        QTest::newRow("a name that starts like home") << text("/home/anna/lib.so") << text("~/…");
        QTest::newRow("another user's folder elsewhere") << text("/Users/bob/app") << text("~/…");
        QTest::newRow("tilde path") << text("~/projects/x") << text("~/…");
        QTest::newRow("system library") << text("/usr/lib/x86_64-linux-gnu/libc.so.6") << text("[path]");
        // A backslash marks a path just as a slash does, so paths written in the Windows style are
        // hidden as well.
        QTest::newRow("backslashes") << text("C:\\Program Files\\app.dll") << text("[path]");
        // Without a separator there is no folder to reveal, and the library's name is kept as it
        // is.
        QTest::newRow("bare library name") << text("libc.so.6") << text("libc.so.6");
        QTest::newRow("empty text") << text("") << text("");
    }

    void scrubPath() {
        QFETCH(std::optional<QString>, value);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(DiagnosticPrivacy::scrubPath(value, home), expected);
    }

    // Ids, time and version data survive; every text the client collected about the user does not.
    void keepsOnlyTheAllowedFields() {
        const CrashEvent source = eventWithEverything();
        const CrashEvent scrubbed = CrashReportBackend::scrub(source, home);
        QCOMPARE(scrubbed.level, source.level);
        QCOMPARE(scrubbed.eventId, source.eventId);
        QCOMPARE(scrubbed.timestamp, source.timestamp);
        QCOMPARE(scrubbed.release, source.release);
        QCOMPARE(scrubbed.distribution, source.distribution);
        // The source says "c"; the platform is set to a fixed value and not copied.
        QCOMPARE(scrubbed.platform, QStringLiteral("native"));
        QVERIFY(!scrubbed.message);
        QVERIFY(scrubbed.user.isEmpty());
        QVERIFY(scrubbed.extra.isEmpty());
        QVERIFY(scrubbed.contexts.isEmpty());
        QVERIFY(scrubbed.breadcrumbs.isEmpty());
        // The threads go as a whole, although the first one's stack lives on as the event's own
        // stack.
        QVERIFY(scrubbed.threads.isEmpty());
        // The source never set these three, and they must stay unset rather than become empty
        // collections.
        QVERIFY(!scrubbed.tags);
        QVERIFY(!scrubbed.exceptions);
        QVERIFY(!scrubbed.debugImages);
        // Searches the serialized bytes as well, so a word that leaks through a field not compared
        // above is still caught.
        const QByteArray written = scrubbed.envelope(QDateTime::currentDateTimeUtc());
        for (const char* leak : {"ann", "secret", "prompt", "login", "main.cpp", "openProject"})
            QVERIFY2(!written.contains(leak), leak);
    }

    void tags_data() {
        using Tags = QMap<QString, QString>;
        QTest::addColumn<std::optional<Tags>>("tags");
        QTest::addColumn<std::optional<Tags>>("expected");
        const Tags allowed{{QStringLiteral("app.marker"), QStringLiteral("engine.exit")},
                           {QStringLiteral("app.context"), QStringLiteral("core.operation")}};
        QTest::newRow("none") << std::optional<Tags>() << std::optional<Tags>();
        QTest::newRow("allowed pairs") << std::optional(allowed) << std::optional(allowed);
        Tags mixed = allowed;
        mixed.insert(QStringLiteral("user"), QStringLiteral("ann"));
        // Keys are matched with their case: this one differs from an allowed key by one capital
        // letter and is dropped despite its allowed value.
        mixed.insert(QStringLiteral("app.Marker"), QStringLiteral("engine.exit"));
        QTest::newRow("others dropped") << std::optional(mixed) << std::optional(allowed);
        // Two more accepted markers, each passing on its own, so a marker does not need a context
        // beside it.
        for (const char* marker : {"engine.start", "restore.done"})
            QTest::addRow("marker %s", marker)
                << std::optional(Tags{{QStringLiteral("app.marker"), QString::fromLatin1(marker)}})
                << std::optional(Tags{{QStringLiteral("app.marker"), QString::fromLatin1(marker)}});
        // Allowed keys are not enough, the values must be known too. The second one differs from
        // an accepted value only in its capitals.
        const Tags wrongValues{{QStringLiteral("app.marker"), QStringLiteral("engine.crash")},
                               {QStringLiteral("app.context"), QStringLiteral("Core.Operation")}};
        // Tags that were present but all dropped leave an empty set, whereas the first row's
        // absent tags stay absent.
        QTest::newRow("wrong values leave an empty set") << std::optional(wrongValues) << std::optional(Tags());
    }

    void tags() {
        using Tags = QMap<QString, QString>;
        // Tags is an alias because QFETCH is a macro: the comma in QMap<QString, QString> would
        // split its arguments.
        QFETCH(std::optional<Tags>, tags);
        QFETCH(std::optional<Tags>, expected);
        CrashEvent event = eventWithEverything();
        event.tags = tags;
        QCOMPARE(CrashReportBackend::scrub(event, home).tags, expected);
    }

    // Without a stack of its own the event takes its first thread's; frames keep their machine facts.
    void framesKeepAddressesAndNothingElse() {
        CrashEvent event = eventWithEverything();
        const CrashEvent scrubbed = CrashReportBackend::scrub(event, home);
        QVERIFY(scrubbed.stackTrace);
        QCOMPARE(scrubbed.stackTrace->frames.size(), 1);
        const CrashFrame& frame = scrubbed.stackTrace->frames.first();
        // Read from the unscrubbed event, whose only stack is on its first thread, so equal
        // addresses prove where the scrubbed stack came from.
        const CrashFrame& original = event.threads.first().stackTrace->frames.first();
        QCOMPARE(frame.instructionAddress, original.instructionAddress);
        QCOMPARE(frame.imageAddress, original.imageAddress);
        QCOMPARE(frame.symbolAddress, original.symbolAddress);
        QCOMPARE(frame.inApp, original.inApp);
        // The package was /home/ann/bin/ormiva, so the frame's path goes through the same
        // replacement as in the scrubPath rows.
        QCOMPARE(frame.package, std::optional<QString>(QStringLiteral("~/…")));
        QVERIFY(!frame.function && !frame.fileName && !frame.lineNumber);
        QVERIFY(scrubbed.stackTrace->registers.isEmpty());

        // Now the event has a stack of its own beside the thread's. The address 0x7000 instead of
        // 0x5000 in the result shows that its own stack wins.
        event.stackTrace = stackOf({fullFrame(0x7000, QStringLiteral("/usr/lib/libssl.so.3")), CrashFrame{}});
        const CrashEvent own = CrashReportBackend::scrub(event, home);
        QCOMPARE(own.stackTrace->frames.size(), 2);
        QCOMPARE(own.stackTrace->frames[0].instructionAddress, std::optional<quint64>(0x7000));
        QCOMPARE(own.stackTrace->frames[0].package, std::optional<QString>(QStringLiteral("[path]")));
        // An empty frame comes out empty: it is neither dropped from the list nor given made-up
        // values.
        QCOMPARE(own.stackTrace->frames[1], CrashFrame{});
        QCOMPARE(CrashReportBackend::scrubStack(std::nullopt, home), std::optional<CrashStackTrace>());
    }

    void exceptionsBecomeAppErrors() {
        CrashEvent event = eventWithEverything();
        // One signal with a stack and one C++ exception without, so both forms must end up with
        // the same fixed type and text.
        event.exceptions =
            QList<CrashException>{{QStringLiteral("SIGSEGV"), QStringLiteral("/home/ann/secret"),
                                   stackOf({fullFrame(0x1000, QStringLiteral("libc.so.6"))})},
                                  {QStringLiteral("std::runtime_error"), QStringLiteral("no such file"), std::nullopt}};
        const CrashEvent scrubbed = CrashReportBackend::scrub(event, home);
        QVERIFY(scrubbed.exceptions);
        QCOMPARE(scrubbed.exceptions->size(), 2);
        // The original value may hold a path or other private text, so type and value are both
        // replaced and not filtered.
        for (const CrashException& exception : *scrubbed.exceptions) {
            QCOMPARE(exception.type, QStringLiteral("KelvaranError"));
            QCOMPARE(exception.value, QStringLiteral("App error"));
        }
        QCOMPARE(scrubbed.exceptions->at(0).stackTrace->frames.first().package,
                 std::optional<QString>(QStringLiteral("libc.so.6")));
        QVERIFY(!scrubbed.exceptions->at(0).stackTrace->frames.first().function);
        // An exception without a stack gets none, even though the event's thread has one that
        // could be borrowed.
        QVERIFY(!scrubbed.exceptions->at(1).stackTrace);
    }

    void imagesKeepTheirAddresses() {
        CrashEvent event = eventWithEverything();
        CrashImage image;
        image.debugId = QStringLiteral("d1d2d3d4-0000-1111-2222-333344445555");
        image.codeId = QStringLiteral("d4d3d2d1");
        // Differs on purpose from the "elf" expected below, which shows that the type is written
        // anew and not copied.
        image.type = QStringLiteral("macho");
        image.imageAddress = 0x7f0000000000;
        image.imageSize = 0x20000;
        image.imageVmAddress = 0x400000;
        image.codeFile = QStringLiteral("/home/ann/bin/ormiva");
        // Same in everything but the file path, so the two results can differ only through path
        // scrubbing.
        CrashImage system = image;
        system.codeFile = QStringLiteral("/usr/lib/x86_64-linux-gnu/libc.so.6");
        event.debugImages = QList<CrashImage>{image, system};
        const CrashEvent scrubbed = CrashReportBackend::scrub(event, home);
        QCOMPARE(scrubbed.debugImages->size(), 2);
        const CrashImage& kept = scrubbed.debugImages->first();
        QCOMPARE(kept.debugId, image.debugId);
        QCOMPARE(kept.type, QStringLiteral("elf"));
        QCOMPARE(kept.imageAddress, image.imageAddress);
        QCOMPARE(kept.imageSize, image.imageSize);
        QCOMPARE(kept.imageVmAddress, image.imageVmAddress);
        QCOMPARE(kept.codeFile, std::optional<QString>(QStringLiteral("~/…")));
        // The debug id survives but the code id does not; it is cleared even though the source had
        // one.
        QVERIFY(kept.codeId.isEmpty());
        // The second image keeps its place in the list, and its system path becomes the general
        // placeholder instead of the home one.
        QCOMPARE(scrubbed.debugImages->at(1).codeFile, std::optional<QString>(QStringLiteral("[path]")));
    }
};

ORMIVA_TEST_GUILESS_MAIN(CrashReportScrubTest)
#include "crash_report_scrub_test.moc"
