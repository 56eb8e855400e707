#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "chatpane/SuggestionModel.h"
#include "design/QV.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "support/ComposerFixture.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"

namespace {

// An HTTP listener on 127.0.0.1 that writes down the path of every request it gets
// and answers each with "not found".
class RequestLog : public QObject {
public:
    RequestLog() {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QIODevice::readyRead, socket, [this, socket] {
                    buffers_[socket] += socket->readAll();
                    const QByteArray& buffer = buffers_[socket];
                    if (!buffer.contains("\r\n\r\n")) return;
                    paths.append(QString::fromLatin1(buffer.split(' ').value(1)));
                    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    // Markup that loads an image from this listener at `path`, in both forms of address:
    // the light markup a text item reads by default takes only a quoted one, rich text both.
    QString image(const QString& path) const {
        const QString address = QStringLiteral("http://127.0.0.1:%1/%2").arg(server_.serverPort()).arg(path);
        return QStringLiteral("<img src=\"%1\"><img src=%1>").arg(address);
    }

    QStringList paths;

private:
    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> buffers_;
};

// Every view gets the hostile text where it shows text from outside, then a control that
// renders markup on purpose asks the listener for its own image, from the same engine:
// once that request arrived, one the view made would have been sent too.
const QByteArray kScene = R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    width: 720
    height: 560
    color: Theme.surface0
    required property Component view
    required property string control

    Loader {
        objectName: "view"
        x: 20
        y: 20
        width: parent.width - 40
        sourceComponent: window.view
    }
    Loader {
        objectName: "control"
        active: false
        anchors.bottom: parent.bottom
        sourceComponent: Text { text: window.control }
    }
}
)qml";

// How a row puts a hostile text into its view: the view's QML, the properties it is
// given, and what must stay alive while it is shown.
struct Shown {
    QByteArray qml;
    QVariantMap properties;
    std::shared_ptr<void> keep;
};
using Show = std::function<std::optional<Shown>(const QString& hostile)>;

}  // namespace

// Text from outside (engine answers, a repository's command files, names) never renders
// as markup in the views that show it: an image in it is never fetched. One row per view.
class OutsideTextMarkupTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<Theme> theme_;
    std::unique_ptr<QV> tokens_;

private slots:
    void initTestCase() {
        settings_ = std::make_unique<AppSettings>(home_.filePath(QStringLiteral("settings")));
        theme_ = std::make_unique<Theme>(settings_.get(), nullptr);
        tokens_ = std::make_unique<QV>(nullptr);
    }

    void noImageIsFetched_data() {
        QTest::addColumn<Show>("show");

        // An answer with the image in every kind of block, the fence's language word included.
        QTest::newRow("markdown answer") << Show([](const QString& hostile) -> std::optional<Shown> {
            const QString answer =
                QStringLiteral("# %1\n\nA paragraph %1\n\n- an item %1\n\n| a %1 |\n|---|\n| %1 |\n\n"
                               "> quoted %1\n\n```%1\ncode %1\n```\n")
                    .arg(hostile);
            return Shown{R"qml(import QtQuick; import Ormiva
                             MarkdownView { property string answer; text: answer })qml",
                         {{QStringLiteral("answer"), answer}},
                         nullptr};
        });

        // A command file of the chat's repository whose description holds the image,
        // offered by the suggestion list after "/".
        QTest::newRow("command suggestion") << Show([](const QString& hostile) -> std::optional<Shown> {
            auto folder = std::make_shared<QTemporaryDir>();
            QDir(folder->path()).mkpath(QStringLiteral(".claude/commands"));
            QFile command(folder->filePath(QStringLiteral(".claude/commands/picture.md")));
            if (!command.open(QIODevice::WriteOnly)) return std::nullopt;
            command.write("---\ndescription: " + hostile.toUtf8() + "\n---\nDraw it.\n");
            command.close();
            FixtureLane lane;
            lane.workspaceValue.path = folder->path();
            auto model = std::make_shared<SuggestionModel>();
            model->update(QStringLiteral("/picture"), lane, {});
            if (!QTest::qWaitFor([&] { return !model->items().isEmpty(); }, 20000)) return std::nullopt;
            return Shown{R"qml(import QtQuick; import Ormiva
                             SuggestionList { property var model; suggestions: model ? model.items : [] })qml",
                         {{QStringLiteral("model"), QVariant::fromValue(model.get())}},
                         std::make_shared<std::pair<std::shared_ptr<QTemporaryDir>, std::shared_ptr<SuggestionModel>>>(
                             folder, model)};
        });

        // Views that take the outside text as a property: menu rows (model, branch and chat
        // names), chips and pills (file and model names), headers, a tool's output, a thought,
        // a previewed file. `hostile` is the text.
        const auto simple = [](const char* tag, const char* qml) {
            QTest::newRow(tag) << Show([qml](const QString& hostile) -> std::optional<Shown> {
                return Shown{QByteArray("import QtQuick; import Ormiva\n") + qml,
                             {{QStringLiteral("hostile"), hostile}},
                             nullptr};
            });
        };
        simple("menu entry", R"qml(Item {
            property string hostile
            width: 400; height: 120
            DropdownRow {
                width: 400; index: 0; kind: "entry"; title: parent.hostile; detail: parent.hostile
                symbol: undefined; checked: false; danger: false; shortcut: parent.hostile; disabled: false
                help: undefined; status: parent.hostile; trailing: []; hasToggle: false; toggleOn: false
                rowHeight: 44
            }
            DropdownRow {
                y: 50; width: 400; index: 1; kind: "section"; title: parent.hostile; detail: undefined
                symbol: undefined; checked: false; danger: false; shortcut: undefined; disabled: false
                help: undefined; status: undefined; trailing: []; hasToggle: false; toggleOn: false
                rowHeight: 28
            }
        })qml");
        simple("chips and pills", R"qml(Column {
            property string hostile
            Chip { title: parent.hostile }
            ComposerPill { text: parent.hostile }
            TrailingPill { title: parent.hostile }
            SectionHeader { title: parent.hostile; width: 400 }
        })qml");
        simple("tool output", R"qml(Column {
            property string hostile
            width: 600
            ToolResultView { width: 600; text: parent.hostile; rawIdentifier: parent.hostile }
            ToolResultView { width: 600; failed: true; text: "Error: " + parent.hostile; rawIdentifier: parent.hostile }
        })qml");
        simple("thought", R"qml(ThoughtRow { property string hostile; width: 600; text: hostile; expanded: true })qml");
        simple("file preview", R"qml(CodePreview {
            property string hostile
            width: 600; height: 200; text: hostile + "\n" + hostile; language: hostile
        })qml");
    }

    void noImageIsFetched() {
        QFETCH(Show, show);
        RequestLog log;
        const QString row = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        const std::optional<Shown> shown = show(log.image(row));
        QVERIFY(shown);

        QmlScene scene;
        QQmlComponent view(&scene.engine);
        view.setData(shown->qml, QUrl(QStringLiteral("qrc:/tests/OutsideTextView.qml")));
        QVERIFY2(view.isReady(), qPrintable(view.errorString()));
        QVariantMap properties{{QStringLiteral("view"), QVariant::fromValue(&view)},
                               {QStringLiteral("control"), log.image(QStringLiteral("control-") + row)}};
        QVERIFY2(scene.load(kScene, properties), qPrintable(scene.error));
        QQuickItem* loader = scene.find(QStringLiteral("view"));
        QVERIFY(loader && loader->property("item").value<QQuickItem*>());
        for (auto [name, value] : shown->properties.asKeyValueRange())
            loader->property("item").value<QObject*>()->setProperty(name.toUtf8(), value);
        QSignalSpy frame(scene.window.get(), &QQuickWindow::frameSwapped);
        scene.window->update();
        QVERIFY(frame.wait());
        scene.screenshot(QStringLiteral("outside-text-") + row);

        scene.find(QStringLiteral("control"))->setProperty("active", true);
        QTRY_VERIFY_WITH_TIMEOUT(log.paths.contains(QStringLiteral("/control-") + row), 20000);
        log.paths.removeAll(QStringLiteral("/control-") + row);
        QCOMPARE(log.paths, QStringList());
    }
};

ORMIVA_TEST_MAIN(OutsideTextMarkupTest)
#include "outside_text_markup_test.moc"
