/*
 * Holds the brand drawings as SVG text and turns an icon name into a square mask image. A request
 * goes from the name to its id, then to the cache, and only on a miss to the document table and
 * the SVG renderer. The cache lives as long as the process and is guarded by one mutex. The
 * document table is built once and not changed afterwards, so reading it needs no lock. An unknown
 * name or a drawing that fails to load comes back as a null image.
 */
#include "design/BrandIcons.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QSvgRenderer>

namespace {

// Marks are decoded once at this size and scaled down when drawn.
constexpr int kMaskSize = 256;

// Both pointers refer to string literals, which live for the whole run, so the table can be
// constexpr and nothing has to be freed. Ids must be unique: they become hash keys, and a later
// duplicate would replace the earlier drawing.
struct Mark {
    const char* id;
    const char* svg;
};

// Our own drawings: simple single-colour glyphs of each brand.
constexpr Mark kMarks[] =
    {
        {"claude",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill-rule="nonzero" d="M12 1 L12.62 9.68 L16.8 3.69 L13.7 10.3 L21.53 6.5 L14.32 11.38 L21.6 12 L14.32 12.62 L21.53 17.5 L13.7 13.7 L16.8 20.31 L12.62 14.32 L12 23 L11.38 14.32 L7.2 20.31 L10.3 13.7 L2.47 17.5 L9.68 12.62 L2.4 12 L9.68 11.38 L2.47 6.5 L10.3 10.3 L7.2 3.69 L11.38 9.68 Z"/></svg>)svg"},
        {"openai",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill-rule="nonzero" d="M13.8 8.6 L13.8 15.4 A2.5 2.5 0 0 0 18.8 15.4 L18.8 8.6 A2.5 2.5 0 0 0 13.8 8.6 Z M15.84 11.86 L9.96 15.26 A2.5 2.5 0 0 0 12.46 19.59 L18.34 16.19 A2.5 2.5 0 0 0 15.84 11.86 Z M14.04 15.26 L8.16 11.86 A2.5 2.5 0 0 0 5.66 16.19 L11.54 19.59 A2.5 2.5 0 0 0 14.04 15.26 Z M10.2 15.4 L10.2 8.6 A2.5 2.5 0 0 0 5.2 8.6 L5.2 15.4 A2.5 2.5 0 0 0 10.2 15.4 Z M8.16 12.14 L14.04 8.74 A2.5 2.5 0 0 0 11.54 4.41 L5.66 7.81 A2.5 2.5 0 0 0 8.16 12.14 Z M9.96 8.74 L15.84 12.14 A2.5 2.5 0 0 0 18.34 7.81 L12.46 4.41 A2.5 2.5 0 0 0 9.96 8.74 Z"/></svg>)svg"},
        {"cursor",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill-rule="evenodd" d="M12 1.5 L21.09 6.75 L21.09 17.25 L12 22.5 L2.91 17.25 L2.91 6.75 Z M12 4.4 L18.6 16 L12 12.2 Z"/></svg>)svg"},
        {"grok",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill-rule="nonzero" d="M2.8 12 A9.2 9.2 0 1 1 21.2 12 A9.2 9.2 0 1 1 2.8 12 Z M5.4 12 A6.6 6.6 0 1 0 18.6 12 A6.6 6.6 0 1 0 5.4 12 Z M3.2 21.8 L5.2 21.8 L21.2 2.2 L19.2 2.2 Z"/></svg>)svg"},
        {"opencode",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill-rule="nonzero" d="M4 2.5 L20 2.5 L20 21.5 L4 21.5 Z M8 17.5 L16 17.5 L16 6.5 L8 6.5 Z M8 13 L16 13 L16 17.5 L8 17.5 Z"/></svg>)svg"},
        {"factory",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32"><path fill-rule="nonzero" d="M14 2 L18 2 L18 30 L14 30 Z M27.12 7.27 L29.12 10.73 L4.88 24.73 L2.88 21.27 Z M29.12 21.27 L27.12 24.73 L2.88 10.73 L4.88 7.27 Z"/></svg>)svg"},
        {"copilot",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill-rule="evenodd" d="M4.5 9 C4.5 6 6.5 4.5 9 4.5 L15 4.5 C17.5 4.5 19.5 6 19.5 9 L21 10.5 L21 15 C21 18.5 17 20.5 12 20.5 C7 20.5 3 18.5 3 15 L3 10.5 Z M5.7 11.2 A2.9 2.6 0 1 1 11.5 11.2 A2.9 2.6 0 1 1 5.7 11.2 Z M12.5 11.2 A2.9 2.6 0 1 1 18.3 11.2 A2.9 2.6 0 1 1 12.5 11.2 Z M10.6 15.2 L11.8 15.2 L11.8 17.6 L10.6 17.6 Z M12.2 15.2 L13.4 15.2 L13.4 17.6 L12.2 17.6 Z"/></svg>)svg"},
        {"gemini",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill-rule="nonzero" d="M12 1 C12 7 17 12 23 12 C17 12 12 17 12 23 C12 17 7 12 1 12 C7 12 12 7 12 1 Z"/></svg>)svg"},
        {"kimi",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill-rule="nonzero" d="M4 3 L8 3 L8 10.2 L14 3 L18.8 3 L11.4 11.6 L19.4 21 L14.6 21 L8 13.4 L8 21 L4 21 Z M17.6 7.4 A2.2 2.2 0 1 1 22 7.4 A2.2 2.2 0 1 1 17.6 7.4 Z"/></svg>)svg"},
        {"meta",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill-rule="nonzero" d="M1.4 12 A5.8 6.6 0 1 1 13 12 A5.8 6.6 0 1 1 1.4 12 Z M11 12 A5.8 6.6 0 1 1 22.6 12 A5.8 6.6 0 1 1 11 12 Z M4.6 12 A2.6 3.8 0 1 0 9.8 12 A2.6 3.8 0 1 0 4.6 12 Z M14.2 12 A2.6 3.8 0 1 0 19.4 12 A2.6 3.8 0 1 0 14.2 12 Z"/></svg>)svg"},
        {"github",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill-rule="evenodd" d="M1 12 A11 11 0 1 1 23 12 A11 11 0 1 1 1 12 Z M9.6 21.4 L9.6 17.8 C7.2 17.2 6.2 15.6 6.2 12.6 C6.2 11.4 6.6 10.3 7.3 9.5 C7.1 8.8 7.1 7.4 7.6 6.2 C8.8 6.2 9.8 6.9 10.4 7.4 C11.4 7.1 12.6 7.1 13.6 7.4 C14.2 6.9 15.2 6.2 16.4 6.2 C16.9 7.4 16.9 8.8 16.7 9.5 C17.4 10.3 17.8 11.4 17.8 12.6 C17.8 15.6 16.8 17.2 14.4 17.8 L14.4 21.4 Z"/></svg>)svg"},
        {"linear",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill-rule="nonzero" d="M16.99 21.24 A10.5 10.5 0 1 0 2.76 7.01 Z M15.83 21.77 A10.5 10.5 0 0 1 13.36 22.41 L1.59 10.64 A10.5 10.5 0 0 1 2.23 8.17 Z M12.03 22.5 A10.5 10.5 0 0 1 9.65 22.23 L1.77 14.35 A10.5 10.5 0 0 1 1.5 11.97 Z M7.74 21.6 A10.5 10.5 0 0 1 2.4 16.26 Z"/></svg>)svg"},
        {"sentry",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill-rule="nonzero" d="M12 2.5 L22.5 20.5 L15.5 20.5 L15.5 18 L18.2 18 L12 7.4 L5.8 18 L8.5 18 C8.5 14.9 10 12.6 12.4 11.4 L13.6 13.4 C11.9 14.4 11 16 11 18 L11 20.5 L1.5 20.5 Z"/></svg>)svg"},
        {"cloudflare", R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill-rule="nonzero" d="M2.5 18.5 L21 18.5 A3.4 3.4 0 0 0 19.8 11.95 A6.4 6.4 0 0 0 7.9 10.3 A4.2 4.2 0 0 0 2.5 18.5 Z"/></svg>)svg"},
        {"notion",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill-rule="evenodd" d="M3 3 L21 3 L21 21 L3 21 Z M5.2 5.2 L18.8 5.2 L18.8 18.8 L5.2 18.8 Z M7.5 7.5 L10 7.5 L14.2 13.6 L14.2 7.5 L16.5 7.5 L16.5 16.5 L14 16.5 L9.8 10.4 L9.8 16.5 L7.5 16.5 Z"/></svg>)svg"},
        {"gmail",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill-rule="nonzero" d="M2 19 L2 6.6 L4 5 L12 11 L20 5 L22 6.6 L22 19 L18 19 L18 10.6 L12 15 L6 10.6 L6 19 Z"/></svg>)svg"},
};

// Created on first use rather than at program start, so it is ready even if another static object
// asks for an icon during start-up. C++ makes that first creation thread-safe.
QMutex& cacheLock() {
    static QMutex lock;
    return lock;
}

// Decoded masks by id, without the "brand:" prefix. Callers must hold cacheLock() while they use
// the reference or an iterator from it, since an insert from another thread can move the entries.
// Nothing is evicted: an id enters only if it is in the document table, so growth stops at one 256
// by 256 image per mark, 262144 bytes of pixels each.
QHash<QString, QImage>& cache() {
    static QHash<QString, QImage> images;
    return images;
}

// Renders one document into a new mask and touches no shared state, so the locking is left to
// image(). A view box of 24 units is drawn at about 10.7 pixels a unit and one of 32 units at 8,
// so a bar 4 units wide in the latter becomes 32 pixels wide.
QImage decode(const QByteArray& svg) {
    QSvgRenderer renderer(svg);
    // A null image is the failure signal; image() tests for it before caching.
    if (!renderer.isValid()) return {};
    QImage mask(kMaskSize, kMaskSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels. Without this fill, whatever was in memory would show up
    // as part of the shape.
    mask.fill(Qt::transparent);
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    // Keeps a drawing with a non-square view box from being stretched to the square target; the
    // space left over stays transparent.
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    renderer.render(&painter, QRectF(0, 0, kMaskSize, kMaskSize));
    return mask;
}

}  // namespace

// The table is built by the lambda on the first call, and concurrent first calls wait for it to
// finish. Later calls return the same object, so the reference stays valid and the iterators taken
// in image() are not disturbed.
const QHash<QString, QByteArray>& BrandIcons::svgs() {
    static const QHash<QString, QByteArray> documents = [] {
        QHash<QString, QByteArray> table;
        for (const Mark& mark : kMarks) table.insert(QString::fromLatin1(mark.id), QByteArray(mark.svg));
        return table;
    }();
    return documents;
}

// Takes the full icon name, so "brand:grok" looks up "grok", while a plain "grok" is turned away
// before the lock is taken. The match is case-sensitive for both the prefix and the id.
QImage BrandIcons::image(const QString& name) {
    static const QString prefix = QStringLiteral("brand:");
    if (!name.startsWith(prefix)) return {};
    const QString id = name.mid(prefix.size());
    // Held while decoding, so two first requests for one mark decode it once.
    QMutexLocker locker(&cacheLock());
    // The image is copied while the lock is still held. The copy shares its pixels with the cached
    // one, so a hit is cheap, and a caller that paints on its copy detaches it and leaves the
    // cache unchanged.
    if (const auto cached = cache().constFind(id); cached != cache().constEnd()) return *cached;
    const auto document = svgs().constFind(id);
    // Unknown ids, including the empty one left by a bare "brand:", are not remembered; they cost
    // two failed lookups on each call.
    if (document == svgs().constEnd()) return {};
    QImage mask = decode(*document);
    // Failures are kept out of the cache, so a hit is never a null image and a mark that failed is
    // decoded again at the next request.
    if (!mask.isNull()) cache().insert(id, mask);
    return mask;
}
