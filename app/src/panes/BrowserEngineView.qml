import QtQuick
import QtWebEngine

// The web view of a browser pane, made once by its model: it paints no background of
// its own, lets page elements go full screen, and reports failed loads to the pane
// (which draws its own failure screen) instead of showing an error page.
WebEngineView {
    backgroundColor: "transparent"
    settings.fullScreenSupportEnabled: true
    settings.errorPageEnabled: false
    onFullScreenRequested: request => request.accept()
}
