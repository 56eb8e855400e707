import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ormiva

// The delegations page: a header with the counts and "Delegate…", then every delegation as a
// card, running ones first, in a list that builds its cards as they scroll into view. Each
// card's open panels and typed text live in the page model, so they outlast the card.
Rectangle {
    id: view

    required property DelegationStore delegations
    required property LaneStore store
    readonly property DelegationPageModel page: pageModel

    color: Theme.surface0

    DelegationPageModel {
        id: pageModel
        delegations: view.delegations
        store: view.store
        settings: AppSettings
    }

    // Coming on screen counts as looking at every delegation that waits for review.
    Component.onCompleted: pageModel.shown()

    ColumnLayout {
        width: Math.min(view.width, 1040)
        height: view.height
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 0

        RowLayout {
            objectName: "pageHeader"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 16
            Layout.bottomMargin: 12
            spacing: 8

            ColumnLayout {
                Layout.alignment: Qt.AlignTop
                spacing: 4
                Text {
                    text: "Delegations"
                    font: QV.Font.heading
                    color: Theme.text
                }
                Text {
                    objectName: "pageSubtitle"
                    text: pageModel.subtitle
                    textFormat: Text.PlainText
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
            }
            Item { Layout.fillWidth: true }
            QVButtonStyle {
                objectName: "headerDelegate"
                Layout.alignment: Qt.AlignTop
                kind: "primary"
                text: "Delegate\u2026"
                contentItem: Row {
                    spacing: 6
                    QVIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "paperplane"
                        color: Theme.primaryText
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Delegate\u2026"
                        font: QV.Font.label
                        color: Theme.primaryText
                    }
                }
                onClicked: pageModel.delegate()
                OptionalHelp { text: "Brief a worker, review with another engine (Ctrl+Shift+D)" }
            }
        }

        EmptyState {
            objectName: "emptyDelegations"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: pageModel.count === 0
            symbol: "paperplane"
            title: "Nothing delegated yet"
            // An unreadable delegations.json says where the records are kept instead.
            subtitle: pageModel.delegations && pageModel.delegations.error !== "" ? pageModel.delegations.error
                : "Write a brief, hand it to a worker engine in its own worktree, let a second engine review the diff. You decide what merges"

            QVButtonStyle {
                objectName: "emptyDelegate"
                kind: "primary"
                text: "Delegate\u2026"
                onClicked: pageModel.delegate()
            }
            QVButtonStyle {
                objectName: "backToWork"
                text: "Back to work"
                onClicked: pageModel.backToWork()
            }
        }

        ListView {
            id: list
            objectName: "delegationList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: pageModel.count > 0
            clip: true
            spacing: 12
            model: pageModel
            // No current card: a current item would be kept built while scrolled away.
            currentIndex: -1
            // A card scrolled away is kept and shows the next delegation that scrolls in:
            // rebinding a card costs a fraction of building one.
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            footer: Item { height: 24 }
            ScrollBar.vertical: PaneScrollBar { policy: ScrollBar.AlwaysOn }

            delegate: DelegationCard {
                x: 16
                width: list.width - 32
                page: pageModel
            }
        }
    }
}
