#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

#include "boundary/BoundaryRecords.h"

class Core;
class CoreClient;

// The command-line companion program's link in the user's terminals: `~/.local/bin/ormiva`
// pointing at `libexec/ormiva/ormiva` beside the executable, whether it is in place, a one-time
// check that `~/.local/bin` is on the login shell's PATH, and the removal of an earlier
// generation's `qv` link. Main thread only; the PATH check runs on a pool thread.
class LocalCLI : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("coreclient/CoreClient.h")
    Q_PROPERTY(bool installed READ installed NOTIFY installedChanged)
    // Whether this build ships the program the link points at; without it there is nothing to install.
    Q_PROPERTY(bool bundled READ bundled NOTIFY bundledChanged)
    // The advice under the install row; null while there is none.
    Q_PROPERTY(QVariant pathHint READ pathHintValue NOTIFY pathHintChanged)

public:
    // The file operations the installer uses, each throwing the system's description of a
    // failure as a std::runtime_error; the real file system unless a caller gives its own.
    struct FileManager {
        virtual ~FileManager() = default;
        virtual void createFolders(const QString& path) const;
        virtual void remove(const QString& path) const;
        virtual void createLink(const QString& target, const QString& path) const;
    };

    static constexpr const char* pathCheckFailed = "Could not check the login-shell PATH";
    static constexpr const char* pathAdvice =
        "Add ~/.local/bin to your login-shell PATH: export PATH=\"$HOME/.local/bin:$PATH\"";

    // The running user's home folder and the program beside this executable.
    explicit LocalCLI(QObject* parent = nullptr);
    LocalCLI(QString home, QString helper, QObject* parent = nullptr);

    bool installed() const { return installed_; }
    bool bundled() const { return bundled_; }
    const std::optional<QString>& pathHint() const { return pathHint_; }
    QString link() const;
    QString linkFolder() const;
    const QString& helper() const { return helper_; }

    // Reads the link and the program again; the first call also checks the login shell's PATH through the
    // core. A check that ends after this object is gone publishes nothing.
    void refresh(const std::shared_ptr<Core>& core);
    Q_INVOKABLE void refresh(CoreClient* client);
    // Installs the link and reports the outcome by toast.
    Q_INVOKABLE void install();

    // Throws LocalAPI::Failure, or std::runtime_error with the system's description.
    static void installLink(const QString& helper, const QString& destination, const FileManager& files);
    // Removes `folder/qv` when it is a link into an Ormiva.app or Kelvaran.app bundle.
    static void removeLegacyLink(const QString& folder, const FileManager& files);
    // The advice the PATH command's outcome calls for; none when the home's .local/bin is listed.
    static std::optional<QString> pathHintFor(const std::optional<CommandResult>& result, const QString& home);
    // The command that prints the login shell's PATH after a "QV_PATH=" marker.
    static QString pathCommand();

signals:
    void installedChanged();
    void bundledChanged();
    void pathHintChanged();

private:
    QVariant pathHintValue() const { return pathHint_ ? QVariant(*pathHint_) : QVariant(); }
    void setInstalled(bool installed);

    QString home_;
    QString helper_;
    bool installed_ = false;
    bool bundled_ = false;
    std::optional<QString> pathHint_;
    bool checkedPath_ = false;
};
