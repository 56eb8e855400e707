import QtQuick

// A named action of the element it sits in, for assistive technology: an accessible button
// of that name, drawing nothing and taking no pointer input.
Item {
    id: action

    required property string name

    signal triggered()

    width: 1
    height: 1
    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.onPressAction: action.triggered()
}
