#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <optional>

struct FilePreview;

// One files pane: the folder tree below `root`, filtered by name, and a bounded preview
// of the selected file. Nothing of it is stored. Main thread only; a file is read and the
// filter's search runs on a worker, and a result counts only while it answers the current
// selection or filter.
class FilesPaneModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A files pane's model is made by its lane")
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString root READ root CONSTANT)
    // Empty while nothing is selected.
    Q_PROPERTY(QString selectedPath READ selectedPathText NOTIFY selectedPathChanged)
    // The selected path's extension as written; empty when it has none.
    Q_PROPERTY(QString previewLanguage READ previewLanguage NOTIFY selectedPathChanged)
    Q_PROPERTY(QString preview READ preview NOTIFY previewChanged)
    Q_PROPERTY(bool previewIsBinary READ previewIsBinary NOTIFY previewChanged)
    Q_PROPERTY(qint64 previewBytes READ previewBytes NOTIFY previewChanged)
    Q_PROPERTY(bool previewTruncated READ previewTruncated NOTIFY previewChanged)
    // "<lines> lines · <size>" of the preview.
    Q_PROPERTY(QString previewStats READ previewStats NOTIFY previewChanged)
    Q_PROPERTY(QString previewSize READ previewSize NOTIFY previewChanged)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(bool showHidden READ showHidden WRITE setShowHidden NOTIFY showHiddenChanged)
    Q_PROPERTY(int generation READ generation NOTIFY generationChanged)

public:
    // Entries never listed, hidden or not.
    static const QSet<QString>& ignoredNames();
    // At most this many hits…
    static constexpr int searchHitLimit = 200;
    // …or examined entries end a search, looked at between folders.
    static constexpr int searchEntryLimit = 20000;

    explicit FilesPaneModel(QString root, QObject* parent = nullptr);
    ~FilesPaneModel() override;

    QString id() const { return id_; }
    QString root() const { return root_; }
    std::optional<QString> selectedPath() const { return selectedPath_; }
    QString selectedPathText() const { return selectedPath_.value_or(QString()); }
    QString previewLanguage() const;
    QString preview() const { return preview_; }
    bool previewIsBinary() const { return previewIsBinary_; }
    qint64 previewBytes() const { return previewBytes_; }
    bool previewTruncated() const { return previewTruncated_; }
    QString previewStats() const;
    QString previewSize() const;
    QString filter() const { return filter_; }
    void setFilter(const QString& filter);
    bool showHidden() const { return showHidden_; }
    void setShowHidden(bool show);
    const QSet<QString>& expanded() const { return expanded_; }
    int generation() const { return generation_; }

    // The listed entries of a folder as full paths: folders first, then by name without
    // regard to case; hidden names only while shown (".env" always), ignored names never.
    Q_INVOKABLE QStringList children(const QString& folder) const;
    // Entries below the root whose name holds the query, any case, breadth first.
    Q_INVOKABLE QStringList search(const QString& query) const;
    static QStringList search(const QString& root, const QString& query, bool showHidden);
    static QStringList children(const QString& folder, bool showHidden);
    // The current filter's hits, once its search on a worker has finished.
    const QStringList& hits() const { return hits_; }
    Q_INVOKABLE void select(const QString& path);
    Q_INVOKABLE void toggleExpanded(const QString& folder);
    Q_INVOKABLE bool isExpanded(const QString& folder) const { return expanded_.contains(folder); }
    // Lists every folder again and reads the selected file again.
    Q_INVOKABLE void refresh();

    Q_INVOKABLE static QString symbol(const QString& path);
    // An existing folder, links followed.
    Q_INVOKABLE static bool isFolder(const QString& path);

signals:
    void selectedPathChanged();
    void previewChanged();
    void filterChanged();
    void showHiddenChanged();
    void expandedChanged();
    void generationChanged();
    void hitsChanged();

private:
    void showPreview(const FilePreview& preview);
    void startSearch();

    const QString id_;
    const QString root_;
    std::optional<QString> selectedPath_;
    QString preview_;
    bool previewIsBinary_ = false;
    qint64 previewBytes_ = 0;
    bool previewTruncated_ = false;
    QString filter_;
    QStringList hits_;
    // Counts the searches started; a finished one shows only while it is the latest.
    quint64 searchGeneration_ = 0;
    bool showHidden_ = false;
    QSet<QString> expanded_;
    int generation_ = 0;
};
