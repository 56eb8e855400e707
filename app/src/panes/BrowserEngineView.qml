import QtQuick
import QtWebEngine

// The web view of a browser pane, made once by its model: it paints no background of
// its own, lets page elements go full screen, and reports failed loads to the pane
// (which draws its own failure screen) instead of showing an error page.
WebEngineView {
    // Each load in plain values, for the pane's navigation: the application's C++ does not
    // link the engine's own types.
    signal loadReported(int status, int errorDomain, string errorString)

    backgroundColor: "transparent"
    settings.fullScreenSupportEnabled: true
    settings.errorPageEnabled: false
    onFullScreenRequested: request => request.accept()
    onLoadingChanged: info => loadReported(info.status, info.errorDomain, info.errorString)
}
