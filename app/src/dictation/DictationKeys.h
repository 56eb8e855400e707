#pragma once

#include <QObject>
#include <functional>

// Push-to-talk on Alt+Shift+Space (desktops keep Alt+Space for the window menu), watched by an
// application event filter while a dictation's field has the focus. Key events of the chord never
// reach the field: auto-repeated presses and releases (X11 sends both) are consumed and ignored;
// releasing Space stops; releasing Alt or Shift first stops at once, and the later Space release
// is still consumed. Other modifiers with the chord pass through untouched.
class DictationKeys : public QObject {
    Q_OBJECT
public:
    enum class Action { pass, consume, startAndConsume, stopAndConsume, stopAndPass };
    struct Key {
        bool press = true;
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat = false;
    };

    // Whether a key event sent to `receiver` is the dictation's to look at.
    std::function<bool(QObject* receiver)> applies;
    std::function<void(Action)> act;

    // The decision for one key event of the field's window; keeps whether the chord is held.
    Action decide(const Key& key);
    bool held() const { return held_; }
    void release() { held_ = false; }
    // Installs or removes the application event filter.
    void watch(bool on);

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

private:
    bool held_ = false;
    bool watching_ = false;
};
