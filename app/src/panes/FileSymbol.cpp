/*
 * Chooses a symbol name from a path: an existing folder wins over its name, then the lowercased
 * extension is looked up in a table built on first use, and whatever matches no set gets "doc".
 */
#include "panes/FileSymbol.h"

#include <QFileInfo>
#include <QSet>

namespace {

struct ExtensionSymbol {
    QSet<QString> extensions;
    QString symbol;
};

const QList<ExtensionSymbol>& extensionSymbols() {
    static const QList<ExtensionSymbol> table = {
        {{"swift", "rs", "ts", "tsx", "js", "jsx", "py", "go", "rb", "java", "kt", "c", "h", "cpp", "cs"},
         QStringLiteral("chevron.left.forwardslash.chevron.right")},
        {{"md", "txt", "rst"}, QStringLiteral("doc.text")},
        {{"json", "toml", "yaml", "yml", "plist", "xml"}, QStringLiteral("curlybraces")},
        {{"png", "jpg", "jpeg", "gif", "svg", "webp", "icns"}, QStringLiteral("photo")},
        {{"sh", "zsh", "bash"}, QStringLiteral("terminal")},
        {{"lock"}, QStringLiteral("lock")},
    };
    return table;
}

}  // namespace

QString fileSymbol(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir()) return QStringLiteral("folder");
    // Only the part after the last dot counts: "notes.txt.JSON" gives "json". A name without a dot
    // gives an empty string, which is in no set.
    const QString extension = info.suffix().toLower();
    for (const ExtensionSymbol& entry : extensionSymbols())
        if (entry.extensions.contains(extension)) return entry.symbol;
    return QStringLiteral("doc");
}
