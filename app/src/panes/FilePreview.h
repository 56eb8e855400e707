#pragma once

#include <QByteArray>
#include <QString>

// What a files pane shows of one file: the start of its text, or that it is binary.
struct FilePreview {
    // The most of a file that is ever read and shown.
    static constexpr qint64 limit = 200000;

    QString text;
    bool binary = false;
    // The size of the whole file.
    qint64 bytes = 0;
    // The file is longer than what is shown.
    bool truncated = false;

    // Reads at most the first `limit` bytes of a regular file. Anything else (a folder,
    // a pipe, a device, a missing or unreadable file) previews as nothing: no text,
    // 0 bytes, neither binary nor truncated. Never blocks on a pipe.
    static FilePreview read(const QString& path);
    // The preview of a file of `size` bytes that starts with `head`: binary when the
    // head holds a zero byte or is not UTF-8, except that a character cut by the limit
    // is left out rather than making the text binary.
    static FilePreview decode(const QByteArray& head, qint64 size);

    // A byte count for people: "1023 B", "1.0 KB", "1.0 MB".
    static QString sizeText(qint64 bytes);
    // "<lines> lines · <size>"; the line count is the number of line feeds plus one.
    static QString statsText(const QString& text, qint64 bytes);
};
