#pragma once

// The real entry object over real stores (in the scratch data folder a ScratchHome set up),
// its main window shown offscreen and active, started up: dark, no page open, the onboarding
// decided.

#include <QDir>
#include <QtTest>
#include <memory>

#include "coreclient/CoreClient.h"
#include "foundation/AppSettings.h"
#include "lanes/LaneStore.h"
#include "window/KelvaranApp.h"
#include "window/MainWindowState.h"

inline void startMainWindow(std::unique_ptr<KelvaranApp>& entry) {
    entry = std::make_unique<KelvaranApp>();
    QVERIFY(entry->start());
    QQuickWindow* window = entry->mainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The stores are wired once the window has drawn its first frame.
    QTRY_VERIFY_WITH_TIMEOUT(entry->startedUp(), 60000);
    entry->settings()->setAppearance(QStringLiteral("dark"));
    entry->settings()->closePages();
    entry->settings()->setOnboardingDone(true);
    entry->windowState()->finishOnboarding();
    window->requestActivate();
    QTRY_VERIFY(window->isActive());
}

// `folder` (made when missing) opened as a workspace of the window and selected; none when the
// core did not open it.
inline std::optional<WorkspaceInfo> openSelectedWorkspace(KelvaranApp& entry, const QString& folder) {
    if (!QDir().mkpath(folder)) return std::nullopt;
    std::optional<std::optional<WorkspaceInfo>> opened;
    entry.coreClient()->openWorkspace(folder, [&](std::optional<WorkspaceInfo> workspace) { opened = workspace; });
    if (!QTest::qWaitFor([&] { return opened.has_value(); }, 30000) || !*opened) return std::nullopt;
    entry.laneStore()->setSelectedWorkspaceId((*opened)->id);
    return *opened;
}
