// Dictation captures sound on its worker thread, decodes it there with the installed model and
// hands partial and final texts to the main thread; speech made by a synthesiser stands in for
// the microphone here (the microphone itself: dictation_microphone_test).

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <mutex>

#include "dictation/Dictation.h"
#include "dictation/DictationKeys.h"
#include "dictation/DictationPress.h"
#include "dictation/DictationTarget.h"
#include "dictation/SpeechRecognizer.h"
#include "foundation/UserDefaults.h"
#include "support/ScratchHome.h"
#include "support/SpeechAudio.h"
#include "support/TestRegistry.h"
#include "test_paths.h"

namespace {

// In milliseconds, so two minutes. It is an upper bound for the waits on recognition and on the
// child process: the QTRY macros return as soon as their condition holds.
constexpr int deadline = 120000;

// Hears its samples; closing it waits until the test lets it, so the final text is late.
class SlowClosingAudio : public DictationAudio {
public:
    // The semaphore is borrowed, not owned, so it must outlive this object.
    SlowClosingAudio(QByteArray pcm, QSemaphore* closing) : pcm_(std::move(pcm)), closing_(closing) {}
    // Blocks the destroying thread until a permit is released; with none released it would wait
    // forever.
    ~SlowClosingAudio() override { closing_->acquire(); }
    // Delivers the whole recording in one call before returning. An empty optional means the input
    // opened, while a string is the reason it did not. The failure callback is unused.
    std::optional<QString> start(Samples samples, Failure) override {
        samples(pcm_);
        return std::nullopt;
    }

private:
    QByteArray pcm_;
    QSemaphore* closing_;
};

class RefusedAudio : public DictationAudio {
public:
    // The returned sentence is the text that failures() later expects as the dictation's hint.
    std::optional<QString> start(Samples, Failure) override {
        return QStringLiteral("The microphone could not start. Check your audio input and try again.");
    }
};

// Makes a factory that builds a new audio source on each call, so one factory can serve several
// starts. Arguments are captured by value, but a pointer among them still refers to the caller's
// object.
template <typename Audio, typename... Arguments>
DictationAudioFactory audio(Arguments... arguments) {
    return [=] { return std::make_unique<Audio>(arguments...); };
}

// A complete-looking model folder: only its parts' names count for the language list.
void fakeModel(const QDir& root, const QString& name, bool withDictionary = true) {
    // The path repeats the name, as in en-us/en-us, so this one call makes both the model folder
    // and the folder inside it.
    QVERIFY(root.mkpath(name + QLatin1Char('/') + name));
    // Opening for writing creates an empty file, and the temporary QFile closes it at the end of
    // the statement.
    QFile(root.filePath(name + QLatin1Char('/') + name + QStringLiteral(".lm.bin"))).open(QIODevice::WriteOnly);
    // Leaving out the dictionary makes the folder incomplete; languages() relies on this for a
    // model that must not be listed.
    if (withDictionary)
        QFile(root.filePath(name + QStringLiteral("/cmudict-") + name + QStringLiteral(".dict")))
            .open(QIODevice::WriteOnly);
}

// Stores the language that Dictation::locale() reads back. An empty id stands for no choice, as
// systemLocales() needs. The settings object is destroyed on return, which writes out the change.
void chooseLanguage(const QString& id) {
    const std::unique_ptr<QSettings> defaults = UserDefaults::standard();
    UserDefaults::store(*defaults, QStringLiteral("qv.dictationLocale"), id);
}

}  // namespace

// Qt Test runs the private slots one by one, and a slot ending in _data supplies the rows for the
// slot of the same name. The tests share the cached speech and the stored language; each makes its
// own Dictation.
class DictationTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    QTemporaryDir folder_;
    // Samples of "hello world", empty until a test first needs them and then reused by the later
    // ones.
    QByteArray hello_;

    // Makes the speech once. Empty samples mean "not made yet", so an empty result is refused
    // rather than cached.
    void requireSpeech() {
        if (!hello_.isEmpty()) return;
        const std::optional<QByteArray> spoken = spokenSamples(QStringLiteral("hello world"), folder_.path());
        QVERIFY2(spoken, "espeak-ng and sox make the speech these tests hear (scripts/setup.sh)");
        QVERIFY(!spoken->isEmpty());
        hello_ = *spoken;
    }

private slots:
    // Runs before each test and each data row, so a language chosen by one of them does not carry
    // over to the next.
    void init() { chooseLanguage(QStringLiteral("en_US")); }

    // Start asks for permission for one turn, listens, shows partial text, and after stop the
    // final text arrives on the main thread; the transcript is then cleared.
    void recognisesSpeech() {
        requireSpeech();
        Dictation dictation;
        dictation.setAudioFactory(audio<PcmAudio>(hello_));
        int starts = 0;
        // Optional, so that "no final text yet" differs from an empty final text.
        std::optional<QString> final;
        QThread* finalThread = nullptr;
        dictation.onStart = [&] { ++starts; };
        dictation.onFinal = [&](const QString& text) {
            final = text;
            finalThread = QThread::currentThread();
        };
        QStringList hints;
        // Records a hint only when it differs from the last one recorded. On an empty list
        // value(-1) gives an empty string, so an empty hint at the start is not recorded and entry
        // 0 is the first visible one.
        connect(&dictation, &Dictation::changed, this, [&] {
            if (hints.value(hints.size() - 1) != dictation.hint()) hints << dictation.hint();
        });
        dictation.start();
        // No events have run since start(), so this shows that onStart is called directly from it.
        QCOMPARE(starts, 1);
        QVERIFY(dictation.busy());
        // The permission step is still pending here because it needs a later turn of the event
        // loop.
        QVERIFY(dictation.requestingPermission());
        // A second start while busy must do nothing: the count stays at 1.
        dictation.start();
        QCOMPARE(starts, 1);
        // The QTRY macros run the event loop while they wait, which lets the worker's results
        // reach this thread.
        QTRY_VERIFY_WITH_TIMEOUT(dictation.state() == Dictation::State::listening, deadline);
        QTRY_VERIFY_WITH_TIMEOUT(dictation.transcript().contains(QStringLiteral("hello")), deadline);
        // Once words are heard, the hint shows the partial transcript in place of the listening
        // message.
        QCOMPARE(dictation.hint(), dictation.transcript());
        dictation.stop();
        // stop() ends the listening but not the work: the dictation stays busy, now transcribing,
        // until the final text arrives.
        QVERIFY(dictation.busy());
        QCOMPARE(dictation.state(), Dictation::State::transcribing);
        QTRY_VERIFY_WITH_TIMEOUT(final.has_value(), deadline);
        // Only the beginning is compared, so extra words decoded after the speech do not fail the
        // test.
        QVERIFY2(final->startsWith(QStringLiteral("hello world")), qPrintable(*final));
        QCOMPARE(finalThread, QThread::currentThread());
        QCOMPARE(dictation.state(), Dictation::State::idle);
        QCOMPARE(dictation.transcript(), QString());
        QCOMPARE(dictation.hint(), QString());
        // The order matters: the permission message comes first, then the listening message, and
        // partial text only after them.
        QCOMPARE(hints.value(0), QStringLiteral("Allow microphone and speech access to dictate."));
        QCOMPARE(hints.value(1), QStringLiteral("Listening…"));
    }

    // A freshly loaded model's first utterance, fed as the microphone delivers it: a sentence
    // after some of the room's sound. Its first words come out as spoken.
    void firstUtteranceOfAModel_data() {
        // The level handed to roomHiss(); the rows use 0 for pure silence and larger numbers for a
        // noisier room.
        QTest::addColumn<int>("hiss");
        // Length of the sound before the first word, in milliseconds.
        QTest::addColumn<int>("leadMs");
        // 384 ms are 12288 bytes, exactly six pieces of 2048, so the speech begins on a piece
        // boundary. In the next row 300 ms are 9600 bytes, and it begins inside the fifth piece.
        QTest::newRow("digital silence, 0.4 s") << 0 << 384;
        QTest::newRow("quiet room, 0.3 s") << 20 << 300;
        QTest::newRow("quiet room, 0.6 s") << 20 << 600;
        QTest::newRow("noisier room, 0.4 s") << 100 << 400;
        QTest::newRow("noisier room, 0.7 s") << 100 << 700;
    }
    void firstUtteranceOfAModel() {
        QFETCH(int, hiss);
        QFETCH(int, leadMs);
        // A folder of its own keeps this sentence's work apart from the "hello world" speech made
        // in folder_.
        const QString sentenceFolder = folder_.filePath(QStringLiteral("sentence"));
        QVERIFY(QDir().mkpath(sentenceFolder));
        const std::optional<QByteArray> sentence =
            spokenSamples(QStringLiteral("hello world this is a test"), sentenceFolder);
        QVERIFY2(sentence && !sentence->isEmpty(), "espeak-ng and sox make the speech (scripts/setup.sh)");
        // A model root of its own loads a decoder that has heard nothing yet.
        QTemporaryDir models;
        // The link gives the installed model a second path without copying it. Removing the
        // temporary folder deletes the link and leaves the model in place.
        QVERIFY(QFile::link(QDir(SpeechRecognizer::modelRoot()).filePath(QStringLiteral("en-us")),
                            QDir(models.path()).filePath(QStringLiteral("en-us"))));
        const std::shared_ptr<SpeechRecognizer> decoder =
            SpeechRecognizer::decoder(QStringLiteral("en_US"), models.path());
        QVERIFY(decoder);
        // One millisecond is 32 bytes, so a lead of 300 ms takes 9600 bytes and the closing 32000
        // bytes last one second. The sentence thus has room sound on both sides.
        const QByteArray sound = roomHiss(qsizetype(leadMs) * 32, hiss, 1) + *sentence + roomHiss(32000, hiss, 2);
        // The decoder is a shared object, so its lock is held from begin() through end(); another
        // user in between would mix two utterances. The lock is declared after the decoder and
        // therefore released before it goes.
        const std::lock_guard lock(decoder->use);
        decoder->begin();
        // Each piece is 2048 bytes, or 64 ms. mid() stops at the end of the data, so the last
        // piece may be shorter.
        for (qsizetype at = 0; at < sound.size(); at += 2048) decoder->feed(sound.mid(at, 2048));
        const QString text = decoder->end();
        QVERIFY2(text.startsWith(QStringLiteral("hello world")), qPrintable(text));
    }

    // stop() during the permission step: no capture, the ready guidance instead.
    void stopWhileAsking() {
        Dictation dictation;
        dictation.setAudioFactory(audio<HeldAudio>());
        dictation.start();
        // Called in the same turn as start(), while the permission step is still waiting.
        dictation.stop();
        // The stop is not immediate: the pending step has to finish before the dictation becomes
        // idle.
        QVERIFY(dictation.busy());
        QTRY_VERIFY_WITH_TIMEOUT(!dictation.busy(), deadline);
        QCOMPARE(dictation.state(), Dictation::State::idle);
        QCOMPARE(dictation.hint(), QStringLiteral("Ready to dictate. Hold Alt+Shift+Space or press the microphone."));
    }

    // A result of an ended capture changes nothing: after detach() the dictation stays idle.
    void resultsAfterDetachAreDropped() {
        requireSpeech();
        Dictation dictation;
        dictation.setAudioFactory(audio<PcmAudio>(hello_));
        QStringList finals;
        dictation.onFinal = [&](const QString& text) { finals << text; };
        dictation.start();
        QTRY_VERIFY_WITH_TIMEOUT(dictation.state() == Dictation::State::listening, deadline);
        dictation.stop();
        // Comes while the final text is still being made, so that a result is on its way when the
        // dictation lets go.
        dictation.detach();
        QCOMPARE(dictation.state(), Dictation::State::idle);
        // detach() also removes the callback, which is why a new one is set before the next start.
        QVERIFY(!dictation.onFinal);
        // A later capture of silence ends after the detached one: its end shows that one is over.
        std::optional<QString> later;
        dictation.onFinal = [&](const QString& text) { later = text; };
        // 32000 zero bytes, one second of silence at the rate used above.
        dictation.setAudioFactory(audio<PcmAudio>(QByteArray(16000 * 2, '\0')));
        dictation.start();
        QTRY_VERIFY_WITH_TIMEOUT(dictation.state() == Dictation::State::listening, deadline);
        dictation.stop();
        QTRY_VERIFY_WITH_TIMEOUT(dictation.state() == Dictation::State::idle, deadline);
        // Checked only now, because right after detach() a late text might simply not have arrived
        // yet.
        QCOMPARE(finals, QStringList());
        QCOMPARE(dictation.transcript(), QString());
        // Silence leads to no onFinal call at all, rather than a call with an empty text; the
        // optional tells the two apart.
        QVERIFY(!later);
    }

    // Starting another dictation (the delegate sheet's) resets this one to idle and empties it.
    void anotherStartResetsThisOne() {
        requireSpeech();
        Dictation composer;
        Dictation sheet;
        composer.setAudioFactory(audio<PcmAudio>(hello_));
        sheet.setAudioFactory(audio<HeldAudio>());
        QStringList finals;
        composer.onFinal = [&](const QString& text) { finals << text; };
        composer.start();
        // Waits for some words first, so that the reset has a transcript to empty.
        QTRY_VERIFY_WITH_TIMEOUT(!composer.transcript().isEmpty(), deadline);
        sheet.start();
        // Checked without running events, so the reset happens inside the other dictation's
        // start().
        QCOMPARE(composer.state(), Dictation::State::idle);
        QCOMPARE(composer.transcript(), QString());
        QVERIFY(!composer.busy());
        QTRY_VERIFY_WITH_TIMEOUT(sheet.state() == Dictation::State::listening, deadline);
        sheet.detach();
        QCOMPARE(finals, QStringList());
    }

    // The final text is late: after the wait the failure shows and the transcript is kept.
    void finishWaitEnds() {
        requireSpeech();
        // Declared before the dictation and so destroyed after it, since the audio source keeps a
        // pointer to it.
        QSemaphore closing;
        // The argument is how long to wait for the final text after stop(). One millisecond runs
        // out while the source is still held open.
        Dictation dictation(std::chrono::milliseconds(1));
        dictation.setAudioFactory(audio<SlowClosingAudio>(hello_, &closing));
        dictation.start();
        QTRY_VERIFY_WITH_TIMEOUT(dictation.transcript().contains(QStringLiteral("hello")), deadline);
        // Read just before stop(), with no events in between, so it is the text the dictation must
        // keep.
        const QString heard = dictation.transcript();
        dictation.stop();
        QTRY_VERIFY_WITH_TIMEOUT(dictation.state() == Dictation::State::unavailable, deadline);
        QCOMPARE(dictation.hint(), QStringLiteral("Dictation could not finish. Please try again."));
        QCOMPARE(dictation.unfinished(), heard);
        // Lets the source's destructor finish; until then whoever destroys the source stays
        // blocked.
        closing.release();
    }

    // Failures: the input refuses to open, or breaks after words were heard (kept as unfinished).
    void failures() {
        requireSpeech();
        Dictation dictation;
        dictation.setAudioFactory(audio<RefusedAudio>());
        dictation.start();
        QTRY_VERIFY_WITH_TIMEOUT(dictation.state() == Dictation::State::unavailable, deadline);
        QCOMPARE(dictation.hint(),
                 QStringLiteral("The microphone could not start. Check your audio input and try again."));
        QVERIFY(!dictation.busy());

        // A plain pointer for looking at the source; the dictation owns the object, so it may be
        // used only while the capture is open.
        BreakingAudio* source = nullptr;
        // The return type is spelled out so that the pointer to BreakingAudio converts to the base
        // type the factory must return.
        dictation.setAudioFactory([&]() -> std::unique_ptr<DictationAudio> {
            auto made = std::make_unique<BreakingAudio>(hello_);
            // Taken before the return, which moves the ownership out of this function.
            source = made.get();
            return made;
        });
        dictation.start();
        QTRY_VERIFY_WITH_TIMEOUT(dictation.transcript().contains(QStringLiteral("hello")), deadline);
        const QString heard = dictation.transcript();
        // Breaks the input only after words were heard, so there is something to keep as
        // unfinished.
        source->breakNow();
        QTRY_VERIFY_WITH_TIMEOUT(dictation.state() == Dictation::State::unavailable, deadline);
        QCOMPARE(
            dictation.hint(),
            QStringLiteral(
                "On-device speech recognition failed. Check the selected language and microphone, then try again."));
        QCOMPARE(dictation.unfinished(), heard);
        dictation.setAudioFactory(audio<HeldAudio>());
        dictation.start();
        // The kept words are dropped by the next start() itself, before any capture has opened.
        QCOMPARE(dictation.unfinished(), QString());
        dictation.detach();
    }

    // Each row places "word" in a text. Equal start and end are a caret, different ones a
    // selection; a start of -1 means no range, and an empty expected text means that no placement
    // is possible.
    void place_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("expected");
        // Position 3 lies between "e" and the comma: a blank is added before the new word, but
        // none before the punctuation.
        QTest::newRow("after a word a comma follows") << "one, two" << 3 << 3 << "one word, two";
        QTest::newRow("empty field") << "" << 0 << 0 << "word";
        // A line break already separates the words, so no blank is added after it.
        QTest::newRow("after a line break") << "line\n" << 5 << 5 << "line\nword";
        QTest::newRow("before a letter") << "abc" << 0 << 0 << "word abc";
        // Position 2 lies between the two blanks, which serve as the separators, so none is added.
        QTest::newRow("between blanks") << "a  b" << 2 << 2 << "a word b";
        // Positions 5 to 7 cover "it"; the blanks around the selection stay and are reused.
        QTest::newRow("selection replaced") << "make it work" << 5 << 7 << "make word work";
        QTest::newRow("whole text selected") << "old" << 0 << 3 << "word";
        QTest::newRow("before a full stop") << "end." << 3 << 3 << "end word.";
        // "😀" is two UTF-16 code units; positions count them.
        QTest::newRow("an emoji before the caret") << "hi 😀" << 5 << 5 << "hi 😀 word";
        QTest::newRow("between emoji and letter") << "😀x" << 2 << 2 << "😀 word x";
        // Without a range the word goes to the end of the text, here after an added blank.
        QTest::newRow("no remembered point") << "the end" << -1 << -1 << "the end word";
        // Position 3 is beyond the two characters left, so the word is refused rather than moved
        // to the end.
        QTest::newRow("text deleted under the caret") << "ab" << 3 << 3 << QString();
        QTest::newRow("text deleted under the selection") << "abc" << 1 << 5 << QString();
    }
    void place() {
        QFETCH(QString, current);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, expected);
        // Only the start is tested; a negative one becomes an empty optional, not a range with
        // negative positions.
        const std::optional<Dictation::Range> range =
            start < 0 ? std::nullopt : std::optional(Dictation::Range{start, end});
        const std::optional<Dictation::Placement> placed = Dictation::place(QStringLiteral("word"), current, range);
        QCOMPARE(placed ? placed->text : QString(), expected);
    }

    // Without an editor the target writes the field; consecutive dictations append, a range
    // that no longer fits keeps the words as the unfinished transcript.
    void targetWithoutEditor() {
        Dictation dictation;
        QString field = QStringLiteral("say now");
        bool focused = false;
        // The three functions read, write and focus the field. The target sits in a pointer so
        // that the test can destroy it before the dictation.
        auto target = std::make_unique<DictationTarget>(
            dictation,
            DictationTarget::Field{[&] { return field; }, [&](const QString& text) { field = text; },
                                   [&] { focused = true; }},
            false);
        // Position 3 is the caret right after "say".
        dictation.setInsertionRange(Dictation::Range{3, 3});
        dictation.onFinal(QStringLiteral("hello"));
        QCOMPARE(field, QStringLiteral("say hello now"));
        // No new range is set: the insertion point has moved behind "hello", so "world" follows
        // it.
        dictation.onFinal(QStringLiteral("world"));
        QCOMPARE(field, QStringLiteral("say hello world now"));
        // The remembered point now lies far beyond this one-character text, so the next words have
        // no place to go.
        field = QStringLiteral("s");
        dictation.onFinal(QStringLiteral("lost"));
        QCOMPARE(field, QStringLiteral("s"));
        QCOMPARE(dictation.hint(), QStringLiteral("The insertion point changed. Please dictate again."));
        QCOMPARE(dictation.unfinished(), QStringLiteral("lost"));
        dictation.onStart();
        QVERIFY(focused);
        // Destroying the target takes its callbacks off the dictation and leaves it idle.
        target.reset();
        QVERIFY(!dictation.onFinal);
        QCOMPARE(dictation.state(), Dictation::State::idle);
    }

    // The chord starts, its auto-repeats are swallowed, releases stop; other chords pass.
    void keys_data() {
        using A = DictationKeys::Action;
        // The two lists run in parallel: the action at one index answers the key at the same
        // index.
        QTest::addColumn<QList<DictationKeys::Key>>("keys");
        QTest::addColumn<QList<A>>("actions");
        const Qt::KeyboardModifiers chord = Qt::AltModifier | Qt::ShiftModifier;
        const auto down = [](int key, Qt::KeyboardModifiers modifiers, bool repeat = false) {
            return DictationKeys::Key{true, key, modifiers, repeat};
        };
        const auto up = [](int key, Qt::KeyboardModifiers modifiers, bool repeat = false) {
            return DictationKeys::Key{false, key, modifiers, repeat};
        };
        // A held key may report repeated releases as well as presses. Those are consumed without
        // stopping; only the real release at the end stops.
        QTest::newRow("held and released")
            << QList{down(Qt::Key_Space, chord), down(Qt::Key_Space, chord, true), up(Qt::Key_Space, chord, true),
                     down(Qt::Key_Space, chord, true), up(Qt::Key_Space, chord)}
            << QList{A::startAndConsume, A::consume, A::consume, A::consume, A::stopAndConsume};
        // Letting go of Alt stops the dictation but is passed on. The later Space release is still
        // consumed, though its modifiers no longer form the chord.
        QTest::newRow("Alt let go first") << QList{down(Qt::Key_Space, chord), up(Qt::Key_Alt, Qt::ShiftModifier),
                                                   up(Qt::Key_Space, Qt::ShiftModifier)}
                                          << QList{A::startAndConsume, A::stopAndPass, A::stopAndConsume};
        QTest::newRow("Shift let go first")
            << QList{down(Qt::Key_Space, chord), up(Qt::Key_Shift, Qt::AltModifier), up(Qt::Key_Space, Qt::AltModifier)}
            << QList{A::startAndConsume, A::stopAndPass, A::stopAndConsume};
        QTest::newRow("keypad flag does not count")
            << QList{down(Qt::Key_Space, chord | Qt::KeypadModifier)} << QList{A::startAndConsume};
        // The repeated chord is consumed even when no dictation was started by it.
        QTest::newRow("an auto-repeat never starts") << QList{down(Qt::Key_Space, chord, true)} << QList{A::consume};
        QTest::newRow("Alt+Space is the desktop's") << QList{down(Qt::Key_Space, Qt::AltModifier)} << QList{A::pass};
        QTest::newRow("with Control") << QList{down(Qt::Key_Space, chord | Qt::ControlModifier)} << QList{A::pass};
        QTest::newRow("with Meta") << QList{down(Qt::Key_Space, chord | Qt::MetaModifier)} << QList{A::pass};
        QTest::newRow("Shift+Space") << QList{down(Qt::Key_Space, Qt::ShiftModifier)} << QList{A::pass};
        // Another key passes through and does not end the hold: the Space release still stops.
        QTest::newRow("other keys while held")
            << QList{down(Qt::Key_Space, chord), down(Qt::Key_A, chord), up(Qt::Key_Space, chord)}
            << QList{A::startAndConsume, A::pass, A::stopAndConsume};
        // A Space release is consumed only when its press had started a dictation.
        QTest::newRow("a lone Space release") << QList{up(Qt::Key_Space, {})} << QList{A::pass};
    }
    void keys() {
        QFETCH(QList<DictationKeys::Key>, keys);
        QFETCH(QList<DictationKeys::Action>, actions);
        // One watcher serves the whole row, because each decision depends on the keys seen before
        // it.
        DictationKeys watcher;
        QList<DictationKeys::Action> seen;
        for (const DictationKeys::Key& key : keys) seen << watcher.decide(key);
        QCOMPARE(seen, actions);
    }

    // Press timings in milliseconds: (kind, time, busy) -> action.
    void press_data() {
        using A = DictationPress::Action;
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QList<A>>("actions");
        // A short press leaves the dictation running after the release; the next row, held for 250
        // ms, stops it.
        QTest::newRow("click starts") << QStringList{"press 0 idle", "release 100"} << QList{A::start, A::none};
        QTest::newRow("held press is push-to-talk")
            << QStringList{"press 0 idle", "release 250"} << QList{A::start, A::stop};
        QTest::newRow("press while busy stops at once")
            << QStringList{"press 0 busy", "release 2000"} << QList{A::stop, A::none};
        // The ignored press does not restart the timing or stop anything; the release still ends
        // the first press as a click.
        QTest::newRow("second press of one press is ignored")
            << QStringList{"press 0 idle", "press 10 busy", "release 20"} << QList{A::start, A::none, A::none};
        // The release is at 50, so 249 is 199 ms later and ignored, while 250 is 200 ms later and
        // counts. This keeps one click from acting twice, as a press and again as an activation.
        QTest::newRow("activation right after a release is ignored")
            << QStringList{"press 0 idle", "release 50", "activate 249 busy", "activate 250 busy"}
            << QList{A::start, A::none, A::none, A::stop};
        QTest::newRow("activation during a press is ignored")
            << QStringList{"press 0 idle", "activate 10 busy"} << QList{A::start, A::none};
        // The pause applies after a release, not after another activation: one millisecond between
        // the two is enough.
        QTest::newRow("keyboard activation toggles")
            << QStringList{"activate 0 idle", "activate 1 busy"} << QList{A::start, A::stop};
    }
    void press() {
        QFETCH(QStringList, events);
        QFETCH(QList<DictationPress::Action>, actions);
        DictationPress button;
        QList<DictationPress::Action> seen;
        for (const QString& event : events) {
            const QStringList parts = event.split(QLatin1Char(' '));
            const double at = parts[1].toDouble();
            // A release has no third word; value(2) then gives an empty string instead of reading
            // past the list.
            const bool busy = parts.value(2) == QLatin1String("busy");
            // The three kinds exclude each other, so each event adds one action and the lists stay
            // in step.
            if (parts[0] == QLatin1String("press")) seen << button.pressed(at, busy);
            if (parts[0] == QLatin1String("release")) seen << button.released(at);
            if (parts[0] == QLatin1String("activate")) seen << button.activated(at, busy);
        }
        QCOMPARE(seen, actions);
    }

    // Languages are the complete model folders, by English name; the stored choice is only
    // compared with them.
    void languages() {
        QTemporaryDir models;
        const QDir root(models.path());
        fakeModel(root, QStringLiteral("fr-fr"));
        fakeModel(root, QStringLiteral("en-us"));
        fakeModel(root, QStringLiteral("de-de"), false);
        QStringList listed;
        for (const SpeechRecognizer::Language& language : SpeechRecognizer::languages(models.path()))
            listed << language.id + QLatin1Char('=') + language.englishName;
        // The folder en-us becomes en_US, and English comes first although the French folder was
        // made first. German is left out for want of a dictionary.
        QCOMPARE(listed, (QStringList{"en_US=English (United States)", "fr_FR=French (France)"}));
        // An identifier that matches no listed language gives no decoder; it is not followed as a
        // path.
        QVERIFY(!SpeechRecognizer::decoder(QStringLiteral("../x"), models.path()));
    }

    void reasons_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("reason");
        // Builds the expected sentence around the language's name, which differs from row to row.
        const auto missing = [](const QString& name) {
            return QStringLiteral("Recognition is not available for ") + name +
                   QStringLiteral(" on this computer. Choose an on-device language in Settings → General → Dictation.");
        };
        QTest::newRow("installed") << "en_US" << QString();
        QTest::newRow("without a model") << "de_DE" << missing(QStringLiteral("German (Germany)"));
        // With no English name to show, the message falls back to the identifier itself.
        QTest::newRow("unknown identifier") << "xx_QQ" << missing(QStringLiteral("xx_QQ"));
        QTest::newRow("a path") << "../x" << missing(QStringLiteral("../x"));
    }
    void reasons() {
        QFETCH(QString, chosen);
        QFETCH(QString, reason);
        QTemporaryDir models;
        fakeModel(QDir(models.path()), QStringLiteral("en-us"));
        chooseLanguage(chosen);
        // The stored choice is returned as it is, even when no model matches it.
        QCOMPARE(Dictation::locale(), chosen);
        QCOMPARE(Dictation::unavailableReason(models.path()), reason);
    }

    // With no language chosen, the system's locale is the language; the C and POSIX locales of
    // servers and containers read as US English, the one model installed here.
    void systemLocales_data() {
        QTest::addColumn<QString>("locale");
        // The line the helper prints: identifier, English name and reason, separated by bars. An
        // empty reason means the language can be used, so the English text ends with a bar.
        QTest::addColumn<QString>("told");
        const QString english = QStringLiteral("en_US|English (United States)|");
        QTest::newRow("C.UTF-8") << "C.UTF-8" << english;
        QTest::newRow("C") << "C" << english;
        QTest::newRow("POSIX") << "POSIX" << english;
        QTest::newRow("US English") << "en_US.UTF-8" << english;
        // Another kind of English is not replaced by the installed US model; the reason is
        // reported instead.
        QTest::newRow("British English")
            << "en_GB.UTF-8"
            << "en_GB|English (United Kingdom)|Recognition is not available for English (United Kingdom) on this "
               "computer. Choose an on-device language in Settings → General → Dictation.";
    }
    void systemLocales() {
        QFETCH(QString, locale);
        QFETCH(QString, told);
        // Clears the choice that init() stored, as otherwise it would win over the system's
        // locale.
        chooseLanguage(QString());
        // A separate process is used so that the locale is in its environment from the start and
        // this process keeps its own.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // LC_ALL overrides the other locale variables, so a setting inherited from the surrounding
        // system cannot change the result.
        environment.insert(QStringLiteral("LC_ALL"), locale);
        environment.insert(QStringLiteral("LANG"), locale);
        child.setProcessEnvironment(environment);
        child.start(QString::fromStdString(ORMIVA_HELPER_DICTATION_LANGUAGE), {});
        // Also fails when the helper could not be started.
        QVERIFY(child.waitForFinished(deadline));
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), told);
    }

    // A chosen language without a model stops the start with the reason.
    void startWithoutModel() {
        chooseLanguage(QStringLiteral("de_DE"));
        Dictation dictation;
        dictation.setAudioFactory(audio<HeldAudio>());
        dictation.start();
        // Waits instead of checking at once, since start() may return before the missing model is
        // reported.
        QTRY_VERIFY_WITH_TIMEOUT(dictation.state() == Dictation::State::unavailable, deadline);
        QVERIFY(dictation.hint().startsWith(QStringLiteral("Recognition is not available for German (Germany)")));
    }
};

// The test class is declared in a source file, so the moc output included below is needed for its
// slots to be found and run.
ORMIVA_TEST_GUILESS_MAIN(DictationTest)
#include "dictation_test.moc"
