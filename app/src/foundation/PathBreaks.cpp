/*
 * Copies a path for display, reserving double for the worst case of separators only.
 */
#include "foundation/PathBreaks.h"

QString withPathBreaks(const QString& path) {
    QString broken;
    broken.reserve(path.size() * 2);
    for (const QChar c : path) {
        broken += c;
        if (c == u'/' || c == u'-' || c == u'_' || c == u'.') broken += QChar(0x200B);
    }
    return broken;
}
