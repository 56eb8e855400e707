#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

// A text its owner keeps and lets grow at its end, such as an answer being written, as the
// markdown views that show it follow it: each addition reaches them as the addition alone.
// A view that held the whole text instead, through a string property rebound at each
// addition, would share it with the owner, whose next addition would then copy all of it.
class GrowingText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the model that owns the text")

public:
    explicit GrowingText(std::function<QString()> text, QObject* parent = nullptr);

    // The whole text now, read from its owner.
    QString text() const { return text_(); }

    // The text grew from `from` on.
    void grew(qsizetype from);
    // The text changed in another way.
    void change() { emit changed(); }

signals:
    void appended(QStringView added);
    void changed();

private:
    std::function<QString()> text_;
};
