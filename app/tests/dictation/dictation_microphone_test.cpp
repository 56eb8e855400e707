// Dictation from the default audio input: a sound server of the test's own (PulseAudio in a
// scratch runtime folder) whose default source is a pipe the test writes a quiet room's hiss
// and synthesised speech into. Started by the microphone button, by push-to-talk keys and by a
// held press, the words land in a real editor at its caret.

#include <QAudioDevice>
#include <QMediaDevices>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "design/Theme.h"
#include "dictation/Dictation.h"
#include "dictation/DictationTarget.h"
#include "foundation/AppSettings.h"
#include "foundation/UserDefaults.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/SpeechAudio.h"
#include "support/TestRegistry.h"

namespace {

constexpr int deadline = 120000;
constexpr qsizetype blockBytes = 1024 * 2;

const QByteArray kScene = R"qml(
import QtQuick
import QtQuick.Controls
import Ormiva

Window {
    id: window
    width: 420
    height: 200
    color: Theme.surface0
    required property Dictation dictation
    property real now: 0

    Column {
        x: 10
        y: 10
        width: 400
        spacing: 8
        TextArea { objectName: "editor"; width: 400; height: 60; color: Theme.text }
        TextArea { objectName: "other"; width: 400; height: 30; color: Theme.text }
        Row {
            spacing: 8
            DictationButton { objectName: "button"; dictation: window.dictation; clock: () => window.now }
            DictationHint { width: 360; dictation: window.dictation }
        }
    }
}
)qml";

const QByteArray kOtherWindow = R"qml(
import QtQuick
import QtQuick.Controls
Window {
    width: 200
    height: 80
    TextArea { objectName: "elsewhere"; anchors.fill: parent }
}
)qml";

// Writes the pipe source's sound in real time, 1024 frames at a time: a quiet room's hiss,
// unless speech was queued.
class PipeMicrophone {
public:
    explicit PipeMicrophone(const QString& fifo) : fifo_(fifo.toLocal8Bit()) {
        writer_ = std::thread([this] { run(); });
    }
    ~PipeMicrophone() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        writer_.join();
    }
    // A microphone has no backlog: the room's sound the pipe held while nothing recorded is
    // dropped, so the speech follows the press as closely as it would.
    void say(const QByteArray& pcm) {
        const std::lock_guard lock(mutex_);
        queued_ += hiss(4) + pcm + hiss(16);
        dropHeld_ = true;
    }
    // All that was said went into the pipe, in real time: a few seconds after say().
    bool said() {
        const std::lock_guard lock(mutex_);
        return queued_.isEmpty() && !saying_;
    }

private:
    // The pipe is opened for reading too and never blocks: a sound server that stops reading
    // (its source suspended once nothing records) must not hold the writer, or stopping it.
    void run() {
        const int fd = ::open(fifo_.constData(), O_RDWR | O_NONBLOCK);
        if (fd < 0) return;
        QByteArray block;
        std::unique_lock lock(mutex_);
        auto next = std::chrono::steady_clock::now();
        while (!stopping_) {
            if (std::exchange(dropHeld_, false)) {
                char held[blockBytes];
                while (::read(fd, held, sizeof held) > 0) {}
            }
            if (block.isEmpty()) {
                saying_ = !queued_.isEmpty();
                block = saying_ ? queued_.left(blockBytes) : hiss(1);
                queued_.remove(0, block.size());
            }
            lock.unlock();
            // A block is smaller than the pipe's atomic write, so it goes whole or not at all.
            const ssize_t written = ::write(fd, block.constData(), size_t(block.size()));
            if (written < 0 && errno != EAGAIN) break;
            if (written > 0) block.clear();
            lock.lock();
            // A microphone delivers 1024 frames every 64 ms.
            next += std::chrono::milliseconds(64);
            wake_.wait_until(lock, next, [this] { return stopping_; });
        }
        ::close(fd);
    }

    QByteArray hiss(int blocks) { return roomHiss(blockBytes * blocks, 20, ++hissSeed_); }

    QByteArray fifo_;
    quint32 hissSeed_ = 0;
    bool dropHeld_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    QByteArray queued_;
    bool saying_ = false;
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace

class DictationMicrophoneTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    QTemporaryDir folder_;
    QProcess server_;
    std::unique_ptr<PipeMicrophone> microphone_;
    QByteArray speech_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<Theme> theme_;
    std::unique_ptr<Dictation> dictation_;
    std::unique_ptr<DictationTarget> target_;
    QmlScene scene_;
    QQuickItem* editor_ = nullptr;
    QQuickItem* button_ = nullptr;
    // What the status line showed while a partial text was known, with that text.
    QList<std::pair<QString, QString>> partialHints_;

    QString path(const QString& name) const { return folder_.filePath(name); }
    QString editorText() const { return editor_->property("text").toString(); }
    void setNow(double ms) { scene_.window->setProperty("now", ms); }
    // Every wait here ends on its own, heard or not: the pipe takes the speech in a few seconds,
    // and a capture ends with its final text once the decoder is through. The waits go through
    // qWaitFor: a failing QTRY_* polls twice its time-out more to tell whether a longer one would
    // have done, six minutes at this deadline.
    void waitNotBusy() {
        QVERIFY2(QTest::qWaitFor([this] { return !dictation_->busy(); }, deadline), qPrintable(dictation_->hint()));
    }
    // Speech is queued once listening shows; the capture listens until all of it went in.
    void speakWhileListening() {
        QVERIFY2(QTest::qWaitFor([this] { return !dictation_->requestingPermission(); }, deadline),
                 qPrintable(dictation_->hint()));
        QCOMPARE(dictation_->hint(), QStringLiteral("Listening…"));
        partialHints_.clear();
        microphone_->say(speech_);
        QVERIFY(QTest::qWaitFor([this] { return microphone_->said(); }, deadline));
        QCOMPARE(dictation_->state(), Dictation::State::listening);
    }
    // The capture ended in idle, and the status line showed the partial words before the final
    // text went in (while listening, or with " …" once transcribing, as the decoder kept up).
    void waitFinal() {
        waitNotBusy();
        QVERIFY2(dictation_->state() == Dictation::State::idle, qPrintable(dictation_->hint()));
        QVERIFY(!partialHints_.isEmpty());
        const auto& [hint, partial] = partialHints_.first();
        QVERIFY2(hint == partial || hint == partial + QStringLiteral(" …"), qPrintable(hint));
    }
    // The final text went in between `before` and `after`, as words without blanks at its ends,
    // starting as the sentence does (the decoder's later words vary: synthesised speech is hard
    // for it).
    static bool heard(const QString& text, const QString& before, const QString& after) {
        if (!text.startsWith(before) || !text.endsWith(after)) return false;
        const QString inserted = text.mid(before.size(), text.size() - before.size() - after.size());
        return inserted.startsWith(QStringLiteral("hello world")) && inserted == inserted.simplified();
    }
    void focusEditorAtEnd() {
        editor_->forceActiveFocus();
        QTRY_VERIFY(editor_->hasActiveFocus());
        editor_->setProperty("cursorPosition", editorText().size());
    }

private slots:
    void initTestCase() {
        const std::unique_ptr<QSettings> defaults = UserDefaults::standard();
        UserDefaults::store(*defaults, QStringLiteral("qv.dictationLocale"), QStringLiteral("en_US"));
        const std::optional<QByteArray> spoken =
            spokenSamples(QStringLiteral("hello world this is a test"), folder_.path());
        QVERIFY2(spoken && !spoken->isEmpty(), "espeak-ng and sox make the speech (scripts/setup.sh)");
        speech_ = *spoken;

        const QString server = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        QVERIFY2(!server.isEmpty(), "pulseaudio is the test's sound server (scripts/setup.sh)");
        QDir().mkpath(path(QStringLiteral("runtime")));
        QFile script(path(QStringLiteral("server.pa")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                     path(QStringLiteral("native")).toLocal8Bit() +
                     "\nload-module module-pipe-source source_name=dictation format=s16le rate=16000 channels=1 file=" +
                     path(QStringLiteral("microphone")).toLocal8Bit() + "\nset-default-source dictation\n");
        script.close();
        QFile client(path(QStringLiteral("client.conf")));
        QVERIFY(client.open(QIODevice::WriteOnly));
        client.write("autospawn = no\n");
        client.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), path(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("HOME"), folder_.path());
        server_.setProcessEnvironment(environment);
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.start(server, {"-n", "-F", path(QStringLiteral("server.pa")), "--daemonize=no", "--exit-idle-time=-1",
                               "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr", "--log-level=error"});
        QVERIFY(server_.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path(QStringLiteral("native"))), deadline);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path(QStringLiteral("microphone"))), deadline);
        microphone_ = std::make_unique<PipeMicrophone>(path(QStringLiteral("microphone")));
        // This process's sound goes to that server only.
        qputenv("PULSE_SERVER", ("unix:" + path(QStringLiteral("native"))).toLocal8Bit());
        qputenv("PULSE_CLIENTCONFIG", path(QStringLiteral("client.conf")).toLocal8Bit());
        QTRY_VERIFY_WITH_TIMEOUT(!QMediaDevices::audioInputs().isEmpty(), deadline);

        settings_ = std::make_unique<AppSettings>(home_.filePath(QStringLiteral("data")));
        theme_ = std::make_unique<Theme>(settings_.get(), nullptr);
        // The final text waits for the decoder however far a loaded machine puts it behind.
        dictation_ = std::make_unique<Dictation>(std::chrono::milliseconds(deadline));
        QVERIFY2(scene_.load(kScene, {{QStringLiteral("dictation"), QVariant::fromValue(dictation_.get())}}),
                 qPrintable(scene_.error));
        editor_ = scene_.find(QStringLiteral("editor"));
        button_ = scene_.find(QStringLiteral("button"));
        QVERIFY(editor_ && button_);
        target_ = std::make_unique<DictationTarget>(*dictation_,
                                                    DictationTarget::Field{[this] { return editorText(); },
                                                                           [this](const QString& text) {
                                                                               if (text != editorText())
                                                                                   editor_->setProperty("text", text);
                                                                           },
                                                                           [this] { editor_->forceActiveFocus(); }},
                                                    false);
        target_->setEditor(editor_);
        connect(dictation_.get(), &Dictation::changed, this, [this] {
            if (dictation_->busy() && !dictation_->transcript().isEmpty())
                partialHints_.append({dictation_->hint(), dictation_->transcript()});
        });
        connect(editor_, &QQuickItem::activeFocusChanged, this,
                [this] { target_->setFocused(editor_->hasActiveFocus()); });
    }

    // A failed case leaves no capture running into the next one.
    void cleanup() {
        dictation_->stop();
        waitNotBusy();
    }

    void cleanupTestCase() {
        target_.reset();
        scene_.window.reset();
        dictation_.reset();
        microphone_.reset();
        server_.terminate();
        server_.waitForFinished();
    }

    // A click starts, partial text shows, a second click stops; the words go in at the caret.
    void byButton() {
        editor_->setProperty("text", QStringLiteral("Note: and more"));
        focusEditorAtEnd();
        editor_->setProperty("cursorPosition", 5);
        setNow(1000);
        QTest::mouseClick(scene_.window.get(), Qt::LeftButton, {}, QmlScene::centre(button_));
        speakWhileListening();
        QVERIFY(QmlScene::shownItem(button_, QStringLiteral("listeningCircle")));
        scene_.screenshot(QStringLiteral("dictation-microphone-listening"));
        setNow(5000);
        QTest::mouseClick(scene_.window.get(), Qt::LeftButton, {}, QmlScene::centre(button_));
        waitFinal();
        QVERIFY2(heard(editorText(), QStringLiteral("Note: "), QStringLiteral(" and more")), qPrintable(editorText()));
        // The editor's own undo takes the dictated words back.
        QMetaObject::invokeMethod(editor_, "undo");
        QCOMPARE(editorText(), QStringLiteral("Note: and more"));
    }

    // Alt+Shift+Space held in the editor records; its auto-repeats never reach the editor.
    void byPushToTalk() {
        editor_->setProperty("text", QStringLiteral("Say"));
        focusEditorAtEnd();
        const Qt::KeyboardModifiers chord = Qt::AltModifier | Qt::ShiftModifier;
        QTest::keyPress(scene_.window.get(), Qt::Key_Space, chord);
        QVERIFY(dictation_->busy());
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, chord, QStringLiteral(" "), true);
        QCoreApplication::sendEvent(scene_.window.get(), &repeat);
        speakWhileListening();
        QCOMPARE(editorText(), QStringLiteral("Say"));
        QTest::keyRelease(scene_.window.get(), Qt::Key_Space, chord);
        QVERIFY(dictation_->state() != Dictation::State::listening);
        waitFinal();
        QVERIFY2(heard(editorText(), QStringLiteral("Say "), QString()), qPrintable(editorText()));
    }

    // A press held past 0.25 s records until its release.
    void byHeldPress() {
        editor_->setProperty("text", QString());
        focusEditorAtEnd();
        setNow(10000);
        QTest::mousePress(scene_.window.get(), Qt::LeftButton, {}, QmlScene::centre(button_));
        speakWhileListening();
        setNow(11000);
        QTest::mouseRelease(scene_.window.get(), Qt::LeftButton, {}, QmlScene::centre(button_));
        QVERIFY(dictation_->state() != Dictation::State::listening);
        waitFinal();
        QVERIFY2(heard(editorText(), QString(), QString()), qPrintable(editorText()));
    }

    // The chord does nothing while the field lacks the focus or the key belongs to another window.
    void chordElsewhere() {
        const Qt::KeyboardModifiers chord = Qt::AltModifier | Qt::ShiftModifier;
        QQuickItem* other = scene_.find(QStringLiteral("other"));
        other->forceActiveFocus();
        QTRY_VERIFY(other->hasActiveFocus());
        QVERIFY(!dictation_->fieldFocused());
        QTest::keyClick(scene_.window.get(), Qt::Key_Space, chord);
        QVERIFY(!dictation_->busy());

        focusEditorAtEnd();
        QmlScene elsewhere;
        QVERIFY2(elsewhere.load(kOtherWindow), qPrintable(elsewhere.error));
        QTest::keyClick(elsewhere.window.get(), Qt::Key_Space, chord);
        QVERIFY(!dictation_->busy());
    }

    // Without a sound server there is no input: a child process tells it as the user reads it.
    void noSoundServer() {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + path(QStringLiteral("none")));
        child.setProcessEnvironment(environment);
        child.start(QString::fromStdString(ORMIVA_HELPER_DICTATION_WITHOUT_SOUND), {});
        QVERIFY(child.waitForFinished(deadline));
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(),
                 QStringLiteral("unavailable: No microphone is available. Connect a microphone and try again."));
    }
};

ORMIVA_TEST_MAIN(DictationMicrophoneTest)
#include "dictation_microphone_test.moc"
