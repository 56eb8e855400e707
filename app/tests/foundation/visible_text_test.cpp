#include <QtTest>

#include "foundation/VisibleText.h"
#include "support/TestRegistry.h"

#include <string_view>

using namespace std::literals;

// Text from outside as the user reads it before acting on it: every character that draws
// nothing, turns the direction of what follows or breaks a line without being a line feed
// shows as an escape; everything plainly visible stays as it is.
class VisibleTextTest : public QObject {
    Q_OBJECT

private slots:
    void escaped_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const auto of = [](std::u32string_view text) { return QString::fromUcs4(text.data(), text.size()); };
        // Control characters: C0, delete, C1 (next line among them); tab and carriage return by name.
        QTest::newRow("control characters")
            << of(U"a\tb\rc\x1B[2J\x7F\x85\x9B."sv) << "a\\tb\\rc\\u{001B}[2J\\u{007F}\\u{0085}\\u{009B}.";
        QTest::newRow("nul and bell") << of(U"x\0y\a"sv) << "x\\u{0000}y\\u{0007}";
        // Bidirectional marks, embeddings, overrides and isolates: "exe.png" read backwards.
        QTest::newRow("bidirectional marks") << of(U"\u200E\u200F\u061C"sv) << "\\u{200E}\\u{200F}\\u{061C}";
        QTest::newRow("bidirectional overrides") << of(U"rm \u202Egnp.exe\u202C \u202A\u202B\u202D"sv)
                                                 << "rm \\u{202E}gnp.exe\\u{202C} \\u{202A}\\u{202B}\\u{202D}";
        QTest::newRow("bidirectional isolates")
            << of(U"\u2066\u2067\u2068\u2069"sv) << "\\u{2066}\\u{2067}\\u{2068}\\u{2069}";
        QTest::newRow("zero-width characters")
            << of(U"r\u200Bm\u200C-\u200Drf\uFEFF"sv) << "r\\u{200B}m\\u{200C}-\\u{200D}rf\\u{FEFF}";
        QTest::newRow("word joiners and invisible operators")
            << of(U"a\u2060b\u2061c\u2064"sv) << "a\\u{2060}b\\u{2061}c\\u{2064}";
        QTest::newRow("soft hyphen") << of(U"in\u00ADvisible"sv) << "in\\u{00AD}visible";
        // Tag characters spell hidden ASCII ("A", "b", cancel tag) after a flag or alone.
        QTest::newRow("tag characters") << of(U"ok\U000E0041\U000E0062\U000E007F\U000E0001"sv)
                                        << "ok\\u{E0041}\\u{E0062}\\u{E007F}\\u{E0001}";
        QTest::newRow("line and paragraph separators")
            << of(U"rm -rf ~/x\u2028echo next\u2029echo last"sv) << "rm -rf ~/x\\u{2028}echo next\\u{2029}echo last";
        QTest::newRow("fillers and variation selectors") << of(U"\u3164\u115F\uFFA0\u034F\uFE0F\U000E0100"sv)
                                                         << "\\u{3164}\\u{115F}\\u{FFA0}\\u{034F}\\u{FE0F}\\u{E0100}";
        QTest::newRow("other format characters") << of(U"\u180E\u0600\uFFF9"sv) << "\\u{180E}\\u{0600}\\u{FFF9}";
        // Plainly visible text stays whole: letters of every script, accents, emoji, spaces.
        QTest::newRow("visible text stays")
            << of(U"caf\u00E9 e\u0301 \u05E9\u05DC\u05D5\u05DD \u4E2D \U0001F600 \u00A0x"sv)
            << of(U"caf\u00E9 e\u0301 \u05E9\u05DC\u05D5\u05DD \u4E2D \U0001F600 \u00A0x"sv);
        QTest::newRow("line feeds stay") << "a\nb\n" << "a\nb\n";
        QTest::newRow("empty") << QString() << QString();
    }

    void escaped() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(VisibleText::escaped(text), shown);
        // On one line, a line feed is written too, and nothing else changes.
        QCOMPARE(VisibleText::escapedLine(text), QString(shown).replace(u'\n', QStringLiteral("\\n")));
        for (const char32_t c : VisibleText::escapedLine(text).toUcs4()) QVERIFY(!VisibleText::hidden(c) && c != U'\n');
    }
};

ORMIVA_TEST_MAIN(VisibleTextTest)
#include "visible_text_test.moc"
