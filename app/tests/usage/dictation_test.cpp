// Dictation records from a source of sound, recognises it on a worker thread and hands the words
// to its field; speech made by a synthesiser stands in for the microphone.

#include <QTemporaryDir>
#include <QtTest>

#include "support/SpeechAudio.h"
#include "support/TestRegistry.h"
#include "usage/Dictation.h"
#include "usage/DictationTarget.h"

namespace {

// In milliseconds, so two minutes. The waits return as soon as their condition holds, so this long
// limit costs time only when recognition is slow or fails.
constexpr int deadline = 120000;

// Hears its samples, then stops with a failure when the test says so.
class BreakingAudio : public DictationAudio {
public:
    // The bytes are taken by value and moved in. The breakIt pointer is not owned: the caller's
    // variable must still exist when start writes to it.
    BreakingAudio(QByteArray pcm, Failure* breakIt) : pcm_(std::move(pcm)), breakIt_(breakIt) {}
    // An empty result means the source opened; a text would mean it did not. The samples are
    // delivered before start returns, so the recording already holds speech when the test triggers
    // the failure through the function stored here.
    std::optional<QString> start(Samples samples, Failure failed) override {
        samples(pcm_);
        *breakIt_ = failed;
        return std::nullopt;
    }

private:
    QByteArray pcm_;
    Failure* breakIt_;
};

// A source that refuses to open: it returns its message from start and calls neither callback. The
// failures test expects that message as the hint.
class ClosedAudio : public DictationAudio {
public:
    std::optional<QString> start(Samples, Failure) override { return QStringLiteral("No microphone is available"); }
};

// Makes a factory for the given kind of source. The arguments are captured by value, so the
// factory can outlive this call and build a fresh source for each recording; a pointer argument is
// copied as a pointer and what it points to must live on.
template <typename Audio, typename... Arguments>
DictationAudioFactory audio(Arguments... arguments) {
    return [=] { return std::make_unique<Audio>(arguments...); };
}

}  // namespace

class DictationTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;
    // Samples of the spoken words, shared by the tests of this object. Empty means they have not
    // been made yet.
    QByteArray hello_;

    // The words, or a failure the test reports.
    void requireSpeech() {
        // Once made, the speech is reused, so the synthesiser does not run again for every test.
        if (!hello_.isEmpty()) return;
        const std::optional<QByteArray> spoken = spokenSamples(QStringLiteral("hello world"), folder_.path());
        if (!spoken) QSKIP("espeak-ng and sox make the speech these tests hear");
        QVERIFY(!spoken->isEmpty());
        hello_ = *spoken;
    }

private slots:
    // Start, listening, stop, transcribing, and the words arrive on the main thread.
    void recognisesSpeech() {
        requireSpeech();
        Dictation dictation;
        dictation.setAudioFactory(audio<PcmAudio>(hello_));
        int starts = 0;
        // An optional tells words that have not arrived from words that arrived empty.
        std::optional<QString> final;
        QThread* finalThread = nullptr;
        dictation.onStart = [&] { ++starts; };
        dictation.onFinal = [&](const QString& text) {
            // The thread is noted inside the callback itself, because only there can it be seen
            // which thread delivers the words; the worker must hand them over to the thread that
            // runs the test.
            final = text;
            finalThread = QThread::currentThread();
        };
        QSignalSpy busy(&dictation, &Dictation::busyChanged);
        dictation.start();
        QCOMPARE(starts, 1);
        QVERIFY(dictation.busy());
        QVERIFY(dictation.recording());
        QCOMPARE(dictation.hint(), QStringLiteral("Listening…"));
        // The checks after stop do not wait: recording ends and the hint changes within the call,
        // while busy stays true because recognition is still to come.
        dictation.stop();
        QVERIFY(dictation.busy());
        QVERIFY(!dictation.recording());
        QCOMPARE(dictation.hint(), QStringLiteral("Transcribing…"));
        QTRY_VERIFY_WITH_TIMEOUT(final.has_value(), deadline);
        // Looks for one word and not the whole phrase, since a recogniser may differ in the rest
        // of its text.
        QVERIFY2(final->contains(QStringLiteral("hello")), qPrintable(*final));
        QCOMPARE(finalThread, QThread::currentThread());
        QVERIFY(!dictation.busy());
        QCOMPARE(dictation.hint(), QString());
        // Three signals for the three steps: listening begins, transcribing begins, and the work
        // ends. The middle one comes although busy stays true, so the signal also announces the
        // change of hint.
        QCOMPARE(busy.count(), 3);
    }

    // A detached recording or transcription never reaches the field.
    void detachInsertsNothing() {
        requireSpeech();
        Dictation dictation;
        dictation.setAudioFactory(audio<PcmAudio>(hello_));
        QStringList finals;
        dictation.onFinal = [&](const QString& text) { finals << text; };
        dictation.start();
        // Detached while still recording; the second round below detaches after stop, when the
        // speech is already on its way to be recognised.
        dictation.detach();
        QVERIFY(!dictation.busy());
        QCOMPARE(dictation.hint(), QString());

        // Set anew before each round, so that late words would be caught in finals even if detach
        // had dropped the earlier callback.
        dictation.onFinal = [&](const QString& text) { finals << text; };
        dictation.start();
        dictation.stop();
        dictation.detach();
        QVERIFY(!dictation.busy());
        // Recognition runs one at a time: a silent recording after it finishes after it.
        dictation.onFinal = [&](const QString& text) { finals << text; };
        dictation.setAudioFactory(audio<HeldAudio>());
        dictation.start();
        dictation.stop();
        // That nothing arrives cannot be waited for directly. The hint of the later, silent
        // recording is the sign that the detached one has been dealt with, and only then does an
        // empty finals prove anything.
        QTRY_COMPARE_WITH_TIMEOUT(dictation.hint(), QStringLiteral("No speech was recognised"), deadline);
        QCOMPARE(finals, QStringList());
    }

    // Starting one recording ends the other, whose words still go to its own field.
    void oneRecordingAtATime() {
        requireSpeech();
        Dictation first;
        Dictation second;
        first.setAudioFactory(audio<PcmAudio>(hello_));
        second.setAudioFactory(audio<HeldAudio>());
        std::optional<QString> firstFinal;
        first.onFinal = [&](const QString& text) { firstFinal = text; };
        first.start();
        // Two separate Dictation objects are involved, so the rule of one recording holds across
        // objects. The first is stopped as if by stop, not detached: it goes on to transcribe and
        // keeps its callback.
        second.start();
        QVERIFY(second.recording());
        QVERIFY(!first.recording());
        QCOMPARE(first.hint(), QStringLiteral("Transcribing…"));
        QTRY_VERIFY_WITH_TIMEOUT(firstFinal.has_value(), deadline);
        QVERIFY2(firstFinal->contains(QStringLiteral("hello")), qPrintable(*firstFinal));
        // The first one's words arriving must not disturb the recording still running in the
        // second.
        QVERIFY(second.recording());
        second.detach();
    }

    // An input that does not open, and one that breaks while recording: the words heard before
    // are kept apart, not inserted.
    void failures() {
        requireSpeech();
        Dictation dictation;
        dictation.setAudioFactory(audio<ClosedAudio>());
        QStringList finals;
        dictation.onFinal = [&](const QString& text) { finals << text; };
        dictation.start();
        QVERIFY(!dictation.busy());
        QCOMPARE(dictation.hint(), QStringLiteral("No microphone is available"));

        // Empty until the source starts; BreakingAudio then fills it through the pointer with the
        // function that reports a failure. It can therefore only be called after start.
        DictationAudio::Failure breakIt;
        dictation.setAudioFactory(audio<BreakingAudio>(hello_, &breakIt));
        dictation.start();
        QCOMPARE(dictation.hint(), QStringLiteral("Listening…"));
        breakIt(QStringLiteral("The microphone stopped recording"));
        QVERIFY(!dictation.recording());
        // Recording ends at once, but busy lasts until the samples heard before the break have
        // been recognised. Only after that can unfinished hold their words.
        QTRY_VERIFY_WITH_TIMEOUT(!dictation.busy(), deadline);
        QCOMPARE(dictation.hint(), QStringLiteral("The microphone stopped recording"));
        QVERIFY2(dictation.unfinished().contains(QStringLiteral("hello")), qPrintable(dictation.unfinished()));
        // Covers both halves of the test: neither the closed source nor the broken one has passed
        // words to onFinal.
        QCOMPARE(finals, QStringList());
        dictation.setAudioFactory(audio<HeldAudio>());
        dictation.start();
        // A new recording clears the words kept from the broken one, so they have to be fetched
        // before the next start.
        QCOMPARE(dictation.unfinished(), QString());
        dictation.detach();
    }

    // Push-to-talk records only while the field has the focus and stops on release or focus loss.
    void pushToTalk() {
        Dictation dictation;
        dictation.setAudioFactory(audio<HeldAudio>());
        // Without focus the keys are ignored and nothing starts; the same call after
        // setFocused(true) records.
        dictation.holdKeys();
        QVERIFY(!dictation.busy());
        dictation.setFocused(true);
        dictation.holdKeys();
        QVERIFY(dictation.recording());
        dictation.releaseKeys();
        QVERIFY(!dictation.recording());
        // Lets the transcription of the short recording finish, so the next press starts from an
        // idle state.
        QTRY_VERIFY_WITH_TIMEOUT(!dictation.busy(), deadline);
        dictation.holdKeys();
        QVERIFY(dictation.recording());
        dictation.setFocused(false);
        QVERIFY(!dictation.recording());
        QTRY_VERIFY_WITH_TIMEOUT(!dictation.busy(), deadline);
        // A recording started by a click is not the keys' to stop.
        dictation.setFocused(true);
        // Started through start and not holdKeys, which is how the release below can tell that
        // this recording does not belong to the keys.
        dictation.start();
        dictation.releaseKeys();
        QVERIFY(dictation.recording());
        dictation.detach();
    }

    // The start and end columns are offsets into the text, equal for a bare caret and -1 when
    // there is none. A space is added only where the new word would otherwise touch another:
    // "makeit" at 4 needs one on both sides, while "make it work" at 5 already has one before it.
    void insert_data() {
        QTest::addColumn<QString>("into");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("expected");
        QTest::newRow("caret after a space") << "make it work" << 5 << 5 << "make hello it work";
        QTest::newRow("caret inside a word") << "makeit" << 4 << 4 << "make hello it";
        QTest::newRow("caret at the start") << "work" << 0 << 0 << "hello work";
        // Offsets 5 to 7 cover "it", which is replaced; the spaces around it remain and none are
        // added.
        QTest::newRow("selection replaced") << "make it work" << 5 << 7 << "make hello work";
        QTest::newRow("selection at a word's end") << "makeit" << 4 << 6 << "make hello";
        QTest::newRow("whole text selected") << "old" << 0 << 3 << "hello";
        QTest::newRow("empty field") << "" << 0 << 0 << "hello";
        // With no insertion point the word goes to the end, with a space because the text ends in
        // a letter.
        QTest::newRow("no insertion point") << "the end" << -1 << -1 << "the end hello";
        // The text is three characters long, so 4 and 6 are both pulled back to 3. The newline
        // before that point counts as a separator, and no space is added.
        QTest::newRow("point past a shortened text") << "ab\n" << 4 << 6 << "ab\nhello";
    }
    void insert() {
        QFETCH(QString, into);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, expected);
        QCOMPARE(Dictation::insert(QStringLiteral("hello"), into, start, end), expected);
    }

    // The target focuses its field on start, inserts where the selection was, and detaches when it goes.
    void target() {
        requireSpeech();
        Dictation dictation;
        dictation.setAudioFactory(audio<PcmAudio>(hello_));
        // Two spaces lie between the words, and offset 4 falls between them. The recognised text
        // thus has a space on each side already and none is added.
        QString field = QStringLiteral("say  now");
        bool focused = false;
        // Held by a unique_ptr so the test can destroy the target while the Dictation lives on.
        // The three functions read the field, write it and give it the focus; they capture locals
        // by reference, which must outlive the target.
        auto target = std::make_unique<DictationTarget>(
            dictation,
            DictationTarget::Field{[&] { return field; }, [&](const QString& text) { field = text; },
                                   [&] { focused = true; }},
            false);
        QVERIFY(!dictation.focused());
        target->setFocused(true);
        QVERIFY(dictation.focused());
        // The selection is noted before start, and the words go there once recognition has
        // finished.
        dictation.rememberSelection(4, 4);
        dictation.start();
        QVERIFY(focused);
        dictation.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!dictation.busy(), deadline);
        // Only the beginning and the end are fixed, leaving room for whatever the recogniser heard
        // after "hello".
        QVERIFY2(field.startsWith(QStringLiteral("say hello")) && field.endsWith(QStringLiteral(" now")),
                 qPrintable(field));

        const QString before = field;
        dictation.start();
        // Destroyed in the middle of a recording. This has to end the recording and clear onFinal,
        // or a late result could call into a target that no longer exists.
        target.reset();
        QVERIFY(!dictation.busy());
        QVERIFY(!dictation.onFinal);
        QCOMPARE(field, before);
    }
};

ORMIVA_TEST_GUILESS_MAIN(DictationTest)
#include "dictation_test.moc"
