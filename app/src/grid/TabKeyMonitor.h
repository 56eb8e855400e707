#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <optional>

class QKeyEvent;

// The grid's key monitor: while installed it sees every key press the application delivers
// to its windows, turns Control-Tab into "qv.cycleTab" with +1 and Control-Shift-Tab into it
// with -1, and swallows both; every other key passes on. One per grid, from its appearance
// to its disappearance.
class TabKeyMonitor : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool installed READ installed WRITE setInstalled NOTIFY installedChanged)

public:
    static constexpr const char* cycleTab = "qv.cycleTab";

    explicit TabKeyMonitor(QObject* parent = nullptr);
    ~TabKeyMonitor() override;

    // The step a key press asks for: exactly Control with Tab, or Control and Shift with
    // Tab (which arrives as Backtab); none for anything else.
    static std::optional<int> step(const QKeyEvent& event);

    bool installed() const { return installed_; }
    void setInstalled(bool installed);

signals:
    void installedChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool installed_ = false;
};
