#pragma once

#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "support/QmlScene.h"

#include <QTemporaryDir>
#include <QtQuickTest/quicktest.h>
#include <memory>

// A connector view in an offscreen window of the given size, placed 16 points in from the edges,
// with the window's `store`, `audit` and `agents` handed to it; both appearances through a real
// theme. With `menus` the view stands in a dropdown host, as it does in the window.
class ConnectorViewScene {
public:
    // `type` is the view's QML type, `bindings` its own property lines, e.g. "store: root.store".
    ConnectorViewScene(const QByteArray& type, const QByteArray& bindings, int width, int height, bool menus = false)
        : settings_(std::make_unique<AppSettings>(folder_.filePath(QStringLiteral("settings")))),
          theme_(std::make_unique<Theme>(settings_.get(), nullptr)) {
        const QByteArray flickable =
            " Flickable { anchors.fill: parent; contentHeight: view.y + view.height + 16\n " + type +
            " {\n id: view\n objectName: \"view\"\n x: 16\n y: 16\n width: root.width - 32\n " + bindings +
            "\n }\n }\n";
        source_ = "import QtQuick\nimport Ormiva\nWindow {\n id: root\n width: " + QByteArray::number(width) +
                  "\n height: " + QByteArray::number(height) +
                  "\n color: Theme.surface1\n property var store\n property var audit\n property var agents\n" +
                  (menus ? " DropdownHost {\n objectName: \"host\"\n anchors.fill: parent\n" + flickable + " }\n"
                         : flickable) +
                  "}\n";
    }

    bool load(QObject* store, QObject* audit = nullptr) {
        settings_->setAppearance(QStringLiteral("dark"));
        QVariantMap properties{{QStringLiteral("store"), QVariant::fromValue(store)}};
        if (audit) properties.insert(QStringLiteral("audit"), QVariant::fromValue(audit));
        const bool loaded = scene.load(source_, properties);
        if (!loaded) qWarning("%s", qPrintable(scene.error));
        return loaded;
    }

    template <typename T = QQuickItem>
    T* find(const QString& objectName) const {
        return scene.find<T>(objectName);
    }
    QQuickItem* view() const { return scene.find(QStringLiteral("view")); }
    QObject* model(const char* property) const { return view()->property(property).value<QObject*>(); }

    // A click in the middle of a shown item.
    bool click(QQuickItem* item) {
        if (!item || !item->isVisible() || !item->isEnabled()) return false;
        // A click that added a row leaves its column to be laid out on the next polish; until then
        // the new row sits where the button was, and a click meant for the row would press the
        // button again.
        if (!QQuickTest::qWaitForPolish(scene.window.get(), 30000)) return false;
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(item));
        return true;
    }
    bool click(const QString& objectName) { return click(find(objectName)); }
    // Clicks into a text field (a ConnectorField or a text item) and types the text.
    bool type(QQuickItem* field, const QString& text) {
        if (!click(field)) return false;
        QmlScene::type(scene.window.get(), text);
        return true;
    }
    void key(Qt::Key key) { QTest::keyClick(scene.window.get(), key); }

    // Writes the window in both appearances; the paths written.
    QStringList screenshots(const QString& name) {
        QStringList paths;
        for (const QString& appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
            settings_->setAppearance(appearance);
            if (!QTest::qWaitFor([&] { return QmlScene::fillsSettled(scene.window->contentItem()); }, 30000))
                qWarning("the buttons' fills did not settle within 30 s");
            paths.append(scene.screenshot(QStringLiteral("connectors-") + name + QLatin1Char('-') + appearance));
        }
        settings_->setAppearance(QStringLiteral("dark"));
        return paths;
    }

    QmlScene scene;

private:
    QTemporaryDir folder_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<Theme> theme_;
    QByteArray source_;
};

// TextInput.Password, the echo mode of a masked field.
constexpr int passwordEcho = 2;

// The items under `root` with this object name that are shown, in tree order.
inline QList<QQuickItem*> shownItems(QQuickItem* root, const QString& objectName) {
    QList<QQuickItem*> shown;
    for (QQuickItem* item : QmlScene::findItems(root, objectName))
        if (item->isVisible()) shown.append(item);
    return shown;
}
