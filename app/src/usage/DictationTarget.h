#pragma once

#include <QObject>
#include <QString>
#include <functional>

class Dictation;

// Binds one text field as the target of a dictation: starting dictation focuses the field, the
// final text is inserted into it at the remembered insertion point, and the dictation knows
// whether the field has the focus (never while the application is in the background). Destroying
// the binding ends a running dictation without inserting. Main thread only.
class DictationTarget : public QObject {
    Q_OBJECT
public:
    struct Field {
        std::function<QString()> text;
        std::function<void(const QString&)> setText;
        std::function<void()> focus;
    };

    DictationTarget(Dictation& dictation, Field field, bool focused, QObject* parent = nullptr);
    ~DictationTarget() override;

    // The field gained or lost the focus.
    void setFocused(bool focused);

private:
    Dictation& dictation_;
    Field field_;
    bool focused_;
};
