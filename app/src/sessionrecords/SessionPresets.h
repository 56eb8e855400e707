#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

#include "sessionrecords/SessionPreset.h"

// Every session preset, kept whole in the user defaults under "qv.sessionPresets"; the older
// single launch template under "qv.sessionTemplate" becomes one preset, "Last used", once.
// A failure to read or write puts the store in a failed state for the rest of the run: saves
// answer false and deletions do nothing, so the stored value is never overwritten.
class SessionPresets : public QObject {
    Q_OBJECT

public:
    static constexpr const char* key = "qv.sessionPresets";
    static constexpr const char* legacyKey = "qv.sessionTemplate";

    // The application's store, read from the standard user defaults on first use.
    static SessionPresets& shared();
    // Reads the presets from the standard user defaults, converting the legacy template.
    explicit SessionPresets(QObject* parent = nullptr);

    const QList<SessionPreset>& presets() const { return presets_; }
    std::optional<QString> error() const { return error_; }

    // Replaces the preset with the same id in its place, or appends it; false when the preset
    // is invalid, the store has failed, or writing failed.
    bool save(const SessionPreset& preset);
    // Removes every preset with this id and writes the list, even when none had it.
    void remove(const QString& id);

    static QByteArray encode(const QList<SessionPreset>& presets);
    // Throws StoredJson::Error with the reason.
    static QList<SessionPreset> decode(const QByteArray& bytes);

signals:
    void presetsChanged();
    void errorChanged();

private:
    void load();
    // Stores the list and publishes it; false when writing failed.
    bool persist(const QList<SessionPreset>& presets);
    void fail(const QString& prefix, const QString& description);

    QList<SessionPreset> presets_;
    std::optional<QString> error_;
};
