/*
 * Wraps a QML fragment in a window and gives tests lookups, clicks, keys and screenshots on it.
 * The constructor makes the settings store and the theme, load() builds the window, and the
 * helpers that reach into the window need a successful load() first. Changes to the public
 * settings member act on the same store that the theme was given.
 */
#pragma once

#include <QDir>
#include <QtQuickTest/quicktest.h>
#include <memory>

#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"

// Settings views in an offscreen window with a menu host, over a real preferences store in a
// scratch home and a real theme; clicks once the window is laid out, screenshots in both
// appearances.
class SettingsScene {
public:
    SettingsScene()
        : settings(std::make_unique<AppSettings>(home.filePath(QStringLiteral("data")))),
          theme_(std::make_unique<Theme>(settings.get(), nullptr)) {
        settings->setAppearance(QStringLiteral("dark"));
    }

    // `body` is the window's content inside the menu host.
    bool load(const QByteArray& body, int width, int height, const QVariantMap& properties = {}) {
        // Declares each property on the root, so the body can read it as root.<name>: the key
        // "client" adds "property var client". The values themselves go in through scene.load().
        QByteArray declared;
        for (auto it = properties.begin(); it != properties.end(); ++it)
            declared += " property var " + it.key().toUtf8() + "\n";
        const QByteArray source =
            "import QtQuick\nimport Ormiva\nWindow {\n id: root\n width: " + QByteArray::number(width) +
            "\n height: " + QByteArray::number(height) + "\n color: Theme.surface0\n" + declared +
            " DropdownHost {\n objectName: \"host\"\n anchors.fill: parent\n" + body + "\n }\n}\n";
        const bool loaded = scene.load(source, properties);
        if (!loaded) qWarning("%s", qPrintable(scene.error));
        return loaded;
    }

    template <typename T = QQuickItem>
    T* find(const QString& objectName) const {
        return scene.find<T>(objectName);
    }
    QQuickItem* shown(const QString& objectName) const {
        return QmlScene::shownItem(scene.window->contentItem(), objectName);
    }
    // Accepts a null root, so a lookup inside a row that isn't shown gives null instead of
    // crashing.
    QQuickItem* within(QQuickItem* root, const QString& objectName) const {
        return root ? QmlScene::shownItem(root, objectName) : nullptr;
    }

    bool settle() const { return QQuickTest::qWaitForPolish(scene.window.get(), 30000); }
    bool click(QQuickItem* item) {
        // Waits for layout before the centre is computed, since an earlier position could miss the
        // item. A null, hidden or disabled item gives false and no click.
        if (!settle() || !item || !item->isVisible() || !item->isEnabled()) return false;
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(item));
        return true;
    }
    bool click(const QString& objectName) { return click(shown(objectName)); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(scene.window.get(), key, modifiers); }
    static QString text(const QQuickItem* item) { return item ? item->property("text").toString() : QString(); }

    // Writes the window in both appearances and puts the appearance back; the paths written.
    QStringList screenshots(const QString& name) {
        const QString before = settings->appearance();
        QStringList paths;
        for (const QString& appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
            settings->setAppearance(appearance);
            settle();
            // A timeout only warns; the picture is still written and its path returned.
            if (!QTest::qWaitFor([&] { return QmlScene::fillsSettled(scene.window->contentItem()); }, 30000))
                qWarning("the buttons' fills did not settle within 30 s");
            paths.append(scene.screenshot(QStringLiteral("settings-") + name + QLatin1Char('-') + appearance));
        }
        settings->setAppearance(before);
        return paths;
    }

    // Declaration order matters: the home must exist before the settings take a path in it, and
    // the theme comes after the settings it points to. Destruction runs the other way, so the home
    // goes last.
    ScratchHome home;
    std::unique_ptr<AppSettings> settings;
    QmlScene scene;

private:
    std::unique_ptr<Theme> theme_;
};
