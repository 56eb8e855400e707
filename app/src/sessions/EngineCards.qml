import QtQuick
import QtQuick.Layouts
import Ormiva

// One card per named engine, in the fixed engine order: installed or not, chat or terminal
// only, signed in or not, with a sign-in re-check or the install text to copy. As many
// columns of at least 250 points as the width allows.
Item {
    id: cards

    required property CoreClient client
    readonly property int columns: Math.max(1, Math.floor((width + 8) / 258))
    readonly property real cardWidth: (width - (columns - 1) * 8) / columns

    implicitHeight: grid.implicitHeight

    EngineCardModel {
        id: cardModel
        client: cards.client
    }

    Grid {
        id: grid
        width: parent.width
        columns: cards.columns
        spacing: 8

        Repeater {
            model: cardModel

            Rectangle {
                id: card

                required property string binaryName
                required property string engineCase
                required property string displayName
                required property string symbol
                required property bool installed
                required property string laneKind
                required property string signIn
                required property bool signInMarkdown
                required property string signInHelp
                required property string signInPlain
                required property string install

                objectName: "engineCard_" + binaryName
                width: cards.cardWidth
                height: 84
                radius: 10
                color: Theme.surface2
                clip: true

                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 8

                    BrandTile {
                        Layout.alignment: Qt.AlignTop
                        engine: card.engineCase
                        symbol: card.symbol
                        size: 30
                    }

                    ColumnLayout {
                        id: cardText
                        Layout.alignment: Qt.AlignTop
                        Layout.fillWidth: true
                        spacing: 2

                        Text {
                            Layout.fillWidth: true
                            text: card.displayName
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font: QV.Font.bodyMedium
                            color: Theme.text
                        }
                        Text {
                            objectName: "laneKind"
                            Layout.fillWidth: true
                            visible: card.installed
                            text: card.laneKind
                            textFormat: Text.PlainText
                            font: QV.Font.caption
                            color: Theme.textMuted
                        }
                        Text {
                            objectName: "signIn"
                            Layout.fillWidth: true
                            visible: card.installed && !card.signInMarkdown
                            text: card.signIn
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font: QV.Font.caption
                            color: Theme.textMuted

                            OptionalHelp {
                                objectName: "signInReason"
                                text: card.signInHelp
                            }
                        }
                        // Signed out: the hint's commands appear as code, on one line; a hint
                        // longer than the card ends in "…", the whole of it on hover.
                        InlineText {
                            id: signInHint
                            objectName: "signInHint"
                            readonly property bool cut: contentWidth > cardText.width + 0.5
                            Layout.fillWidth: true
                            visible: card.installed && card.signInMarkdown && !cut
                            source: card.signInMarkdown ? card.signIn : ""
                            wrapMode: TextEdit.NoWrap
                            clip: true
                            font: QV.Font.caption
                            color: Theme.textMuted
                        }
                        Text {
                            objectName: "signInHintCut"
                            Layout.fillWidth: true
                            visible: card.installed && card.signInMarkdown && signInHint.cut
                            text: card.signInPlain
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font: QV.Font.caption
                            color: Theme.textMuted

                            OptionalHelp {
                                objectName: "signInWhole"
                                text: card.signInPlain
                            }
                        }
                        Text {
                            objectName: "installText"
                            Layout.fillWidth: true
                            visible: !card.installed
                            text: card.install
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font: QV.Font.monoSmall
                            color: Theme.textMuted
                        }
                    }

                    RowLayout {
                        Layout.alignment: Qt.AlignTop
                        spacing: 4

                        QVIcon {
                            visible: card.installed
                            name: "checkmark.circle.fill"
                            size: 13
                            color: Theme.success
                        }
                        IconButtonStyle {
                            objectName: "checkSignIn"
                            visible: card.installed
                            symbol: "arrow.clockwise"
                            Accessible.name: "Check sign-in again"
                            onClicked: cardModel.refresh(card.binaryName)

                            OptionalHelp { text: "Check sign-in again" }
                        }
                        IconButtonStyle {
                            objectName: "copyInstall"
                            visible: !card.installed
                            symbol: "doc.on.doc"
                            Accessible.name: "Copy install command"
                            onClicked: cardModel.copyInstall(card.binaryName)

                            OptionalHelp { text: "Copy install command" }
                        }
                    }
                }
            }
        }
    }
}
