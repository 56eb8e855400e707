#pragma once

// The Prompts page as the main window shows it, in an offscreen window with its menu layer,
// over a prompt store on a scratch file of its own, driven with the mouse and keys.

#include <QDir>
#include <QTemporaryDir>
#include <QtQuickTest/quicktest.h>
#include <QtTest>
#include <memory>

#include "design/DropdownController.h"
#include "design/DropdownScope.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "sessions/PromptStore.h"
#include "sessions/PromptsPage.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"

class PromptsScene {
public:
    static constexpr const char* source = R"qml(
import QtQuick
import Ormiva

Window {
    width: 760
    height: 560
    color: Theme.surface0

    DropdownHost {
        objectName: "host"
        anchors.fill: parent
        PromptsView {
            objectName: "promptsView"
            anchors.fill: parent
        }
    }
}
)qml";

    QmlScene scene;
    std::unique_ptr<PromptStore> store;

    // Opens the page over a store holding these prompts; false when the scene did not load.
    bool open(const QString& path, const QList<SavedPrompt>& prompts = {}) {
        QFile::remove(path);
        store = std::make_unique<PromptStore>(path);
        for (const SavedPrompt& prompt : prompts)
            if (!store->save(prompt)) return false;
        if (!scene.load(source)) return false;
        page()->setStore(store.get());
        return true;
    }

    QQuickWindow* window() const { return scene.window.get(); }
    PromptsPage* page() const {
        return scene.find(QStringLiteral("promptsView"))->property("page").value<PromptsPage*>();
    }
    DropdownController* menu() const { return scene.find<DropdownScope>(QStringLiteral("host"))->controller(); }

    // The first shown item of this name under `root` (the window when none).
    QQuickItem* shown(const QString& name, QQuickItem* root = nullptr) const {
        return QmlScene::shownItem(root ? root : window()->contentItem(), name);
    }

    // The shown list row of the prompt with this name.
    QQuickItem* row(const QString& name) const {
        for (QQuickItem* item : QmlScene::findItems(window()->contentItem(), QStringLiteral("promptRow")))
            if (item->isVisible() && item->property("name").toString() == name) return item;
        return nullptr;
    }

    // The shown button of the open menu's row with this title; the row around it carries the title.
    static QQuickItem* menuRow(QQuickItem* root, const QString& title) {
        const auto titleOf = [](QQuickItem* button) {
            for (QQuickItem* up = button->parentItem(); up; up = up->parentItem())
                if (const QVariant value = up->property("title"); value.isValid()) return value.toString();
            return QString();
        };
        for (QQuickItem* button : QmlScene::findItems(root, QStringLiteral("rowButton")))
            if (button->isVisible() && titleOf(button) == title) return button;
        return nullptr;
    }

    // The page's column lays its items out on the next polish (after a load, a search or the
    // editor closing); until then an item may still sit at the origin with no size.
    void waitForLayout() const { QVERIFY(QQuickTest::qWaitForPolish(window(), 30000)); }

    void click(QQuickItem* item) const {
        QVERIFY(item);
        waitForLayout();
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(item));
    }
    void clickIn(const QString& rowName, const QString& button) const {
        QTRY_VERIFY2(row(rowName), qPrintable(rowName));
        QQuickItem* shownRow = row(rowName);
        click(shown(button, shownRow));
    }

    // Clicks the list below its rows, which gives it the keyboard.
    void focusList() const {
        QQuickItem* list = shown(QStringLiteral("promptList"));
        QVERIFY(list);
        waitForLayout();
        QTest::mouseClick(window(), Qt::LeftButton, {},
                          list->mapToScene(QPointF(list->width() / 2, list->height() - 8)).toPoint());
        QTRY_VERIFY(list->hasActiveFocus());
    }

    // Replaces a field's text by typing, as a user does.
    void typeInto(const QString& field, const QString& text) const {
        QQuickItem* input = shown(field);
        QVERIFY2(input, qPrintable(field));
        click(input);
        QTRY_VERIFY(input->hasActiveFocus());
        QTest::keySequence(window(), QKeySequence::SelectAll);
        QTest::keyClick(window(), Qt::Key_Backspace);
        type(text);
    }

    // Each character as a key press; a line break as Return.
    void type(const QString& text) const {
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0) QTest::keyClick(window(), Qt::Key_Return);
            QmlScene::type(window(), lines[i]);
        }
    }

    // The names of the rows the page lists, in order.
    QStringList listed() const {
        QStringList names;
        for (const SavedPrompt& prompt : page()->filtered()) names << prompt.name;
        return names;
    }

    std::optional<QString> selectedName() const {
        if (!page()->selection()) return std::nullopt;
        for (const SavedPrompt& prompt : store->prompts())
            if (prompt.id == *page()->selection()) return prompt.name;
        return std::nullopt;
    }

    // Waits for the next frame, so what changed is drawn.
    void settle() const {
        QSignalSpy frame(window(), &QQuickWindow::frameSwapped);
        window()->update();
        QVERIFY(frame.wait());
    }
};

// A scratch home with the theme in dark appearance, and a fresh Prompts page over a fresh
// prompts file each time one is opened.
class PromptsPageFixture {
public:
    ScratchHome home;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<Theme> theme;
    std::unique_ptr<PromptsScene> page;

    PromptsPageFixture()
        : settings(std::make_unique<AppSettings>(home.filePath(QStringLiteral("settings")))),
          theme(std::make_unique<Theme>(settings.get(), nullptr)) {
        settings->setAppearance(QStringLiteral("dark"));
    }

    void open(const QList<SavedPrompt>& prompts) {
        page = std::make_unique<PromptsScene>();
        QVERIFY2(page->open(home.filePath(QStringLiteral("prompts%1.json").arg(++opened_)), prompts),
                 qPrintable(page->scene.error));
    }

private:
    int opened_ = 0;
};
