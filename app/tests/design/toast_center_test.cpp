#include <QAbstractItemModelTester>
#include <QDir>
#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "support/ScratchHome.h"
#include "CommandBus.h"
#include "KelvaranApp.h"
#include "ToastCenter.h"
#include "support/TestRegistry.h"

using namespace std::chrono_literals;
using Kind = ToastCenter::Toast::Kind;

namespace {

// A clock the test moves by hand: actions run when their time has come and their context still exists.
class ManualClock {
public:
    ToastCenter::Scheduler scheduler() {
        return [this](std::chrono::milliseconds delay, QObject* context, std::function<void()> action) {
            pending_.append({now_ + delay, QPointer<QObject>(context), std::move(action)});
        };
    }

    void advance(std::chrono::milliseconds by) {
        now_ += by;
        for (qsizetype i = 0; i < pending_.size();) {
            if (pending_[i].due > now_) {
                ++i;
                continue;
            }
            const Entry entry = pending_.takeAt(i);
            if (entry.context) entry.action();
        }
    }

private:
    struct Entry {
        std::chrono::milliseconds due;
        QPointer<QObject> context;
        std::function<void()> action;
    };
    std::chrono::milliseconds now_{0};
    QList<Entry> pending_;
};

QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> found;
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children) {
        if (child->objectName() == name) found.append(child);
        found += itemsNamed(child, name);
    }
    return found;
}

QStringList titles(const ToastCenter& center) {
    QStringList result;
    for (const auto& toast : center.toasts()) result.append(toast.title);
    return result;
}

ToastCenter::Toast toast(const QString& title, Kind kind, std::optional<QString> lane = std::nullopt) {
    return ToastCenter::Toast::make(title, QString(), kind, std::move(lane));
}

}  // namespace

class ToastCenterTest : public QObject {
    Q_OBJECT

    ScratchHome home_;

private slots:
    void aFifthToastPushesOutTheOldest() {
        ManualClock clock;
        ToastCenter center(clock.scheduler());
        QAbstractItemModelTester tester(&center, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (int i = 1; i <= 5; ++i) center.show(toast(QString::number(i), Kind::info));
        QCOMPARE(titles(center), (QStringList{"2", "3", "4", "5"}));
    }

    // Needs-you toasts are pushed out like any other kind, and have no timer.
    void lifetimesByKind() {
        ManualClock clock;
        ToastCenter center(clock.scheduler());
        for (int i = 1; i <= 4; ++i) center.show(toast(QStringLiteral("needs %1").arg(i), Kind::needsYou));
        center.show(toast(QStringLiteral("done"), Kind::done));
        QCOMPARE(titles(center), (QStringList{"needs 2", "needs 3", "needs 4", "done"}));
        clock.advance(5999ms);
        QCOMPARE(center.toasts().size(), 4);
        clock.advance(1ms);
        QCOMPARE(titles(center), (QStringList{"needs 2", "needs 3", "needs 4"}));
        clock.advance(1h);
        QCOMPARE(center.toasts().size(), 3);

        center.show(toast(QStringLiteral("error"), Kind::error));
        center.show(toast(QStringLiteral("info"), Kind::info));
        QCOMPARE(titles(center), (QStringList{"needs 3", "needs 4", "error", "info"}));
        clock.advance(6s);
        QCOMPARE(titles(center), (QStringList{"needs 3", "needs 4", "error"}));
        clock.advance(4s);
        QCOMPARE(titles(center), (QStringList{"needs 3", "needs 4"}));
    }

    void aTimerOfAToastAlreadyGoneChangesNothing() {
        ManualClock clock;
        ToastCenter center(clock.scheduler());
        center.show(toast(QStringLiteral("error"), Kind::error));
        clock.advance(3s);
        for (int i = 0; i < 4; ++i) center.show(toast(QStringLiteral("stay"), Kind::needsYou));
        QSignalSpy removed(&center, &QAbstractItemModel::rowsRemoved);
        clock.advance(7s);
        QCOMPARE(removed.count(), 0);
        QCOMPARE(center.toasts().size(), 4);
    }

    void dismissing() {
        ManualClock clock;
        ToastCenter center(clock.scheduler());
        ToastCenter::Toast first = toast(QStringLiteral("a"), Kind::needsYou);
        ToastCenter::Toast twin = first;
        twin.title = QStringLiteral("b");
        center.show(first);
        center.show(toast(QStringLiteral("c"), Kind::needsYou));
        center.show(twin);
        QSignalSpy removed(&center, &QAbstractItemModel::rowsRemoved);
        center.dismiss(QUuid::createUuid());
        QCOMPARE(removed.count(), 0);
        center.dismiss(first.id);
        QCOMPARE(titles(center), QStringList{QStringLiteral("c")});
    }

    void aClosedCentreIgnoresItsTimers() {
        ManualClock clock;
        auto* center = new ToastCenter(clock.scheduler());
        center->show(toast(QStringLiteral("done"), Kind::done));
        delete center;
        clock.advance(10s);
    }

    void activatingAsksForTheLaneAndDismisses() {
        ManualClock clock;
        ToastCenter center(clock.scheduler());
        const auto withLane = toast(QStringLiteral("lane"), Kind::needsYou, QStringLiteral("LANE-1"));
        const auto without = toast(QStringLiteral("none"), Kind::needsYou);
        center.show(withLane);
        center.show(without);
        QSignalSpy lanes(&center, &ToastCenter::laneActivated);
        center.activate(without.id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(lanes.count(), 0);
        center.activate(withLane.id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(lanes.count(), 1);
        QCOMPARE(lanes.first().first().toString(), QStringLiteral("LANE-1"));
        QVERIFY(center.toasts().isEmpty());
    }

    void onlyToastsPostedAsToastsAreShown() {
        ToastCenter center;
        center.observe(CommandBus::shared());
        CommandBus::shared().post(QStringLiteral("qv.toast"), QStringLiteral("not a toast"));
        CommandBus::shared().post(QStringLiteral("qv.toast"));
        CommandBus::shared().post(QStringLiteral("qv.other"), QVariant::fromValue(toast(QStringLiteral("x"), Kind::info)));
        QVERIFY(center.toasts().isEmpty());
        CommandBus::shared().post(QStringLiteral("qv.toast"), QVariant::fromValue(toast(QStringLiteral("y"), Kind::info)));
        QCOMPARE(titles(center), QStringList{QStringLiteral("y")});
    }

    // The main window shows posted toasts in its corner; a card's close button and the card itself dismiss it.
    void theMainWindowShowsToasts() {
        KelvaranApp entry;
        QVERIFY(entry.start());
        QQuickWindow* window = entry.mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto post = [](const ToastCenter::Toast& raised) {
            CommandBus::shared().post(QLatin1String(CommandBus::toast), QVariant::fromValue(raised));
        };
        post(ToastCenter::Toast::make(QStringLiteral("Turn finished"), QStringLiteral("Claude Code in ormiva"), Kind::done));
        post(ToastCenter::Toast::make(QStringLiteral("Needs you"), QString(), Kind::needsYou, QStringLiteral("LANE-7")));
        QCOMPARE(entry.toasts()->rowCount(), 2);

        QQuickItem* stack = itemsNamed(window->contentItem(), QStringLiteral("toastStack")).value(0);
        QVERIFY(stack);
        QTRY_COMPARE(stack->childItems().size(), 3);  // two cards and their repeater
        QTRY_VERIFY(stack->height() > 0);
        const QRectF bounds = stack->mapRectToScene(stack->boundingRect());
        QCOMPARE(bounds.right(), window->width() - 24.0);
        QCOMPARE(bounds.bottom(), window->height() - 24.0);
        QCOMPARE(bounds.width(), 320.0);

        QDir().mkpath(QStringLiteral(ORMIVA_TEST_OUTPUT_DIR));
        window->grabWindow().save(QStringLiteral(ORMIVA_TEST_OUTPUT_DIR "/toasts.png"));

        const QList<QQuickItem*> closes = itemsNamed(window->contentItem(), QStringLiteral("toastClose"));
        QCOMPARE(closes.size(), 2);
        QSignalSpy lanes(entry.toasts(), &ToastCenter::laneActivated);
        QTest::mouseClick(window, Qt::LeftButton, {}, closes.first()->mapToScene(QPointF(10, 10)).toPoint());
        QTRY_COMPARE(entry.toasts()->rowCount(), 1);
        QCOMPARE(entry.toasts()->toasts().first().title, QStringLiteral("Needs you"));
        QCOMPARE(lanes.count(), 0);

        QTRY_COMPARE(stack->childItems().size(), 2);
        const QRectF card = stack->mapRectToScene(stack->boundingRect());
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(int(card.left()) + 60, int(card.center().y())));
        QTRY_COMPARE(entry.toasts()->rowCount(), 0);
        QCOMPARE(lanes.count(), 1);
        QCOMPARE(lanes.first().first().toString(), QStringLiteral("LANE-7"));
    }
};

ORMIVA_TEST_MAIN(ToastCenterTest)
#include "toast_center_test.moc"
