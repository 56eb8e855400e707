#pragma once

#include "test_paths.h"
#include <QDir>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>
#include <algorithm>
#include <memory>

// A QML window made from source text, shown offscreen, with look-ups by objectName.
class QmlScene {
public:
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QString error;

    QmlScene() { engine.addImportPath(QStringLiteral("qrc:/")); }

    bool load(const QByteArray& source, const QVariantMap& properties = {}) {
        QQmlComponent component(&engine);
        component.setData(source, QUrl(QStringLiteral("qrc:/tests/Scene.qml")));
        if (!component.isReady()) {
            error = component.errorString();
            return false;
        }
        QObject* root = component.createWithInitialProperties(properties);
        if (!root) {
            error = component.errorString();
            return false;
        }
        window.reset(qobject_cast<QQuickWindow*>(root));
        if (!window) {
            error = QStringLiteral("the scene's root is not a window");
            delete root;
            return false;
        }
        window->show();
        window->requestActivate();
        return QTest::qWaitForWindowExposed(window.get()) && QTest::qWaitFor([&] { return window->isActive(); });
    }

    // Looks through the object tree, then the item tree (items made by a Repeater
    // or Loader have only an item parent).
    template <typename T = QQuickItem>
    T* find(const QString& objectName) const {
        if (T* found = window->findChild<T*>(objectName)) return found;
        return qobject_cast<T*>(findItems(window->contentItem(), objectName).value(0));
    }

    static QList<QQuickItem*> findItems(QQuickItem* root, const QString& objectName) {
        QList<QQuickItem*> found;
        for (QQuickItem* child : root->childItems()) {
            if (child->objectName() == objectName) found.append(child);
            found += findItems(child, objectName);
        }
        return found;
    }

    // The first shown item of this name under `root`, or null.
    static QQuickItem* shownItem(QQuickItem* root, const QString& objectName) {
        for (QQuickItem* found : findItems(root, objectName))
            if (found->isVisible()) return found;
        return nullptr;
    }

    // Clicks the middle of the first shown item of this name in the window.
    static void clickShown(QQuickWindow* window, const QString& objectName) {
        QQuickItem* target = shownItem(window->contentItem(), objectName);
        QVERIFY2(target, qPrintable(objectName));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre(target));
    }

    // The shown entry titled `title` of the menu open under `root`, or null.
    static QQuickItem* menuEntry(QQuickItem* root, const QString& title) {
        for (QQuickItem* child : root->childItems()) {
            if (child->isVisible() && child->property("kind").toString() == QLatin1String("entry") &&
                child->property("title").toString() == title)
                return child;
            if (QQuickItem* found = menuEntry(child, title)) return found;
        }
        return nullptr;
    }

    // The visible text item reading `text` inside `within`.
    static QQuickItem* textItem(QQuickItem* within, const QString& text) {
        if (!within) return nullptr;
        for (QQuickItem* child : within->childItems()) {
            if (child->isVisible() && child->property("text").toString() == text && child->inherits("QQuickText"))
                return child;
            if (QQuickItem* found = textItem(child, text)) return found;
        }
        return nullptr;
    }

    // Whether a shown text item under `root` reads `text` (a tooltip's among them).
    static bool showsText(QQuickItem* root, const QString& text) {
        if (!root->isVisible() || root->opacity() <= 0) return false;
        if (root->inherits("QQuickText") && root->property("text").toString() == text) return true;
        const QList<QQuickItem*> children = root->childItems();
        return std::any_of(children.begin(), children.end(), [&](QQuickItem* child) { return showsText(child, text); });
    }

    // Buttons fade to a new fill (after a switch of appearance, say): true once every shown
    // button under `root` has reached its own, so a screenshot holds the colours a user sees.
    static bool fillsSettled(QQuickItem* root) {
        for (QQuickItem* child : root->childItems()) {
            if (!child->isVisible()) continue;
            const QVariant fill = child->property("fill");
            const auto* background = child->property("background").value<QQuickItem*>();
            if (fill.isValid() && background && background->property("color") != fill) return false;
            if (!fillsSettled(child)) return false;
        }
        return true;
    }

    // Each character as the text of one key press, as an input method delivers it.
    static void type(QWindow* window, const QString& text) {
        for (const QChar c : text) {
            const int code = c.unicode() < 0x80 ? QChar(c).toUpper().unicode() : 0;
            QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(window, &press);
            QCoreApplication::sendEvent(window, &release);
        }
    }

    // The tool tip shown in the window now, or null.
    static QObject* shownTip(QQuickWindow* window) {
        QQuickItem* root = window->contentItem();
        while (root->parentItem()) root = root->parentItem();
        QList<QQuickItem*> items{root};
        while (!items.isEmpty()) {
            QQuickItem* item = items.takeLast();
            if (item->isVisible() && item->parent() && item->parent()->inherits("QQuickToolTip")) return item->parent();
            items += item->childItems();
        }
        return nullptr;
    }

    // Rests the pointer on `target`, coming from outside it, and returns the tip that shows there
    // (the theme's help box is named "help"); null when none shows.
    static QObject* hoverTip(QQuickWindow* window, QQuickItem* target) {
        QTest::mouseMove(window, QPoint(0, 0));
        QTest::mouseMove(window, centre(target));
        QObject* tip = nullptr;
        return QTest::qWaitFor([&] { return (tip = shownTip(window)); }, 30000) ? tip : nullptr;
    }
    // What a shown tip reads.
    static QString tipText(QObject* tip) {
        const QString text = tip->property("text").toString();
        if (!text.isEmpty()) return text;
        auto* content = tip->property("contentItem").value<QQuickItem*>();
        return content ? content->property("text").toString() : QString();
    }

    // Centre of an item in window coordinates.
    static QPoint centre(const QQuickItem* item) {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

    // Writes the window as a PNG under the test output folder and returns its path.
    QString screenshot(const QString& name) const {
        QDir().mkpath(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
        const QString path =
            QDir(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR)).filePath(name + QStringLiteral(".png"));
        window->grabWindow().save(path);
        return path;
    }
};
