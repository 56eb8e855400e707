/*
 * Checks the brand marks and the symbol glyphs that icons are drawn from. A mark is asked for as
 * "brand:" plus an id and comes back as a square image whose alpha holds the shape, while a symbol
 * name is turned into text and looked up in the installed icon font. Qt Test runs slots in the
 * order they are declared, so the threaded test has to stay first: an earlier request would have
 * decoded the mark already.
 */
#include <QFontDatabase>
#include <QFontMetrics>
#include <QtTest>
#include <thread>

#include "agents/Agent.h"
#include "design/BrandIcons.h"
#include "design/SystemSymbols.h"
#include "support/TestRegistry.h"

namespace {

// Share of the mark's square that it covers.
double coverage(const QImage& mask) {
    // 64 bits, because a 32-bit sum of alpha would overflow at about 8.4 million opaque pixels.
    qint64 alpha = 0;
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x) alpha += qAlpha(mask.pixel(x, y));
    // An opaque pixel counts 255, so the result runs from 0 (nothing drawn) to 1 (a filled
    // square). An image without pixels would give 0 / 0, so callers rule out a null image first.
    return double(alpha) / (255.0 * mask.width() * mask.height());
}

}  // namespace

class BrandIconsTest : public QObject {
    Q_OBJECT

private slots:
    // Decoded once: every caller gets the same image, also when the first requests
    // come on many threads at once (this runs before anything else asks for the mark).
    void marksAreDecodedOnce() {
        std::vector<qint64> keys(8);
        std::vector<std::thread> requests;
        // The vector already has its final size and each thread writes only its own element, so no
        // lock is needed. The index is captured by value because the loop goes on changing it.
        for (size_t i = 0; i < keys.size(); ++i)
            requests.emplace_back(
                [&keys, i] { keys[i] = BrandIcons::image(QStringLiteral("brand:linear")).cacheKey(); });
        for (std::thread& request : requests) request.join();
        // Copies of a QImage that share their data have the same cacheKey, while a second decode
        // would give a new one.
        for (qint64 key : keys) QCOMPARE(key, keys.front());
        QCOMPARE(BrandIcons::image(QStringLiteral("brand:linear")).cacheKey(), keys.front());
    }

    void everyMarkDecodesAsAShape() {
        const QStringList ids{"claude", "openai", "cursor", "grok",   "opencode", "factory", "copilot",    "gemini",
                              "kimi",   "meta",   "github", "linear", "sentry",   "notion",  "cloudflare", "gmail"};
        // Equal sizes, together with the lookup of each id below, mean that the two sets are the
        // same. A new mark therefore has to be added to this list too.
        QCOMPARE(BrandIcons::svgs().size(), ids.size());
        for (const QString& id : ids) {
            const QByteArray svg = BrandIcons::svgs().value(id);
            QVERIFY2(svg.contains(id == QLatin1String("factory") ? "viewBox=\"0 0 32 32\"" : "viewBox=\"0 0 24 24\""),
                     qPrintable(id));
            QCOMPARE(svg.count("<path"), 1);
            const QImage mask = BrandIcons::image(QStringLiteral("brand:") + id);
            QVERIFY2(!mask.isNull(), qPrintable(id));
            QCOMPARE(mask.width(), mask.height());
            const double covered = coverage(mask);
            // Catches a mark that draws next to nothing as well as one that fills its square.
            QVERIFY2(covered > 0.1 && covered < 0.8, qPrintable(QStringLiteral("%1 covers %2").arg(id).arg(covered)));
        }
    }

    void onlyBrandNamesAreMarks() {
        QVERIFY(BrandIcons::image(QStringLiteral("claude")).isNull());
        QVERIFY(BrandIcons::image(QStringLiteral("brand:")).isNull());
        QVERIFY(BrandIcons::image(QStringLiteral("brand:nothing")).isNull());
        QVERIFY(BrandIcons::image(QStringLiteral("Brand:claude")).isNull());
    }

    // The names views use are glyphs of the installed icon font.
    void symbolsAreInTheIconFont() {
        QVERIFY(QFontDatabase::families().contains(SystemSymbols::fontFamily()));
        const QFontMetrics metrics{QFont(SystemSymbols::fontFamily())};
        QStringList names{
            "chevron.down", "checkmark",           "minus", "plus", "terminal", "xmark", "tray", "gearshape", "trash",
            "folder",       "arrow.up.forward.app"};
        for (Agent::Face face : Agent::allFaces()) {
            // The raw value of a face doubles as its symbol name; initials is the one face left
            // out.
            if (face != Agent::Face::initials) names << Agent::rawValue(face);
        }
        for (const QString& name : names) {
            const QString glyph = SystemSymbols::glyph(name);
            QVERIFY2(!glyph.isEmpty(), qPrintable(name));
            // A glyph outside the basic plane takes two UTF-16 units, so it is turned into a
            // single code point before the lookup. The check above makes first() valid.
            QVERIFY2(metrics.inFontUcs4(glyph.toUcs4().first()), qPrintable(name));
        }
        QVERIFY(SystemSymbols::glyph(QStringLiteral("no.such.symbol")).isEmpty());
        QVERIFY(SystemSymbols::glyph(QStringLiteral("brand:claude")).isEmpty());
    }
};

ORMIVA_TEST_MAIN(BrandIconsTest)
#include "brand_icons_test.moc"
