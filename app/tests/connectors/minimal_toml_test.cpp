/*
 * Checks the TOML subset reader from three sides: texts with their expected results, direct calls
 * of the helpers, and a corpus that python3 reads as well. Expected and actual results are both
 * flattened to one JSON string, so a single string comparison covers paths, values, their order
 * and the refusal flags. In the corpus test, disagreements walks from the reader's supported
 * tables to Python's document, while uncovered walks from Python's document back to the reader's
 * tables. Python gets the corpus in one run, and its answers are matched to the files by position.
 */
#include <QtTest>

#include "connectors/MinimalTOML.h"
#include "support/TestRegistry.h"
#include "test_paths.h"
#include <nlohmann/json.hpp>

#include <QDir>
#include <QProcess>

// The TOML subset reader: a table of texts and what they read as, the helpers it is built from, and
// Python's own TOML reader as the oracle over a corpus of small files (tests/fixtures/toml).
namespace {

using Json = nlohmann::ordered_json;

// The generic lambda is compiled for each type the variant can hold, so a type added to Value must
// convert to JSON or this stops compiling. A list of strings becomes a JSON array.
Json valueJson(const MinimalTOML::Value& value) {
    return std::visit([](const auto& held) { return Json(held); }, value);
}

// A result as compact JSON: {"tables":[{"path":[…],"values":{…},"unsupported":…}],"unsupported":…}.
Json resultJson(const MinimalTOML::Result& result) {
    // Starts as an explicit array, because a default JSON value is null and a result without
    // tables would then dump as null instead of [].
    Json tables = Json::array();
    for (const MinimalTOML::Table& table : result.tables) {
        // An explicit object for the same reason: a table without keys must dump as {}. The keys
        // are inserted in the order the value map iterates, and ordered_json keeps that order in
        // the text.
        Json values = Json::object();
        for (const auto& [key, value] : table.values) values[key] = valueJson(value);
        // Three pairs that each begin with a string are taken by the JSON library as one object,
        // not as a list of lists.
        tables.push_back({{"path", table.path}, {"values", values}, {"unsupported", table.unsupported}});
    }
    return {{"tables", tables}, {"unsupported", result.unsupported}};
}

// Flattens the whole result to one line, so a failing comparison shows everything that was read
// and not just the first difference in some structure.
QString readAs(const QByteArray& text) {
    return QString::fromStdString(resultJson(MinimalTOML::read(text.toStdString())).dump());
}

// Parsing and dumping again strips the layout of the raw strings but keeps their key order. Rows
// must therefore write path, values, unsupported in this order, and list the values in the order
// of the reader's map. Text that is not valid JSON throws here while the rows are being built.
QString tablesOf(const char* tables, bool unsupported) {
    return QString::fromStdString(Json{{"tables", Json::parse(tables)}, {"unsupported", unsupported}}.dump());
}

QString fixturesDir() { return QString::fromStdString(KELVARAN_FIXTURES_DIR); }

// The node of a tomllib document at a table's path, or nullptr.
const nlohmann::json* nodeAt(const nlohmann::json& document, const MinimalTOML::Strings& path) {
    // An empty path gives the document itself. A path that runs through an array of tables ends in
    // nullptr, since an array is not an object.
    const nlohmann::json* node = &document;
    for (const std::string& component : path) {
        // The presence check has to come before the lookup: operator[] on a const JSON object must
        // not be used with a missing key.
        if (!node->is_object() || !node->contains(component)) return nullptr;
        node = &(*node)[component];
    }
    return node;
}

// The size test comes first because std::equal reads as many items from path as prefix has. A path
// counts as its own prefix: ["a"] is a prefix of ["a"] and of ["a","b"], but not of ["b"].
bool isPrefix(const MinimalTOML::Strings& prefix, const MinimalTOML::Strings& path) {
    return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// The empty array is ruled out explicitly, since all_of is true for it. A line such as args = []
// is an ordinary value and must still be compared.
bool isListOfTables(const nlohmann::json& value) {
    return value.is_array() && !value.empty() &&
           std::all_of(value.begin(), value.end(), [](const nlohmann::json& item) { return item.is_object(); });
}

// Where our tables differ from tomllib's document: a supported table must hold exactly the keys
// tomllib gives it (its sub-tables aside) with equal values. Empty when they agree.
QStringList disagreements(const MinimalTOML::Result& result, const nlohmann::json& document) {
    QStringList found;
    for (const MinimalTOML::Table& table : result.tables) {
        // A table marked unsupported may have left out the keys it refused, so comparing it would
        // report those gaps as differences.
        if (table.unsupported) continue;
        const QString where = QString::fromStdString(nlohmann::json(table.path).dump());
        const nlohmann::json* node = nodeAt(document, table.path);
        if (!node || !node->is_object()) {
            found.append(where + QStringLiteral(" is no table for tomllib"));
            continue;
        }
        // Counts the keys that should be values of this table, including ones we lack. Keys that
        // only we hold never raise it, which is what the size check after the loop relies on.
        std::size_t compared = 0;
        for (const auto& [key, expected] : node->items()) {
            MinimalTOML::Strings subPath = table.path;
            subPath.push_back(key);
            // A prefix match is needed, not equality: with [a] and [a.b.c], tomllib shows b as a
            // key of a although no header names a.b itself. An object that no header accounts for,
            // such as an inline table or a tagged float, falls through and is reported as lacking,
            // because a supported table may not hold one.
            const bool headed =
                std::any_of(result.tables.begin(), result.tables.end(),
                            [&](const MinimalTOML::Table& other) { return isPrefix(subPath, other.path); });
            if ((expected.is_object() && headed) || isListOfTables(expected)) continue;
            ++compared;
            const auto ours = table.values.find(key);
            if (ours == table.values.end()) {
                found.append(where + QStringLiteral(" lacks ") + QString::fromStdString(key));
                continue;
            }
            const Json value = valueJson(ours->second);
            // The two sides are different JSON types, one ordered and one sorted, so ours goes
            // through text to become comparable.
            if (nlohmann::json::parse(value.dump()) != expected)
                found.append(where + QLatin1Char(' ') + QString::fromStdString(key) + QStringLiteral(": ") +
                             QString::fromStdString(value.dump()) + QStringLiteral(" but tomllib ") +
                             QString::fromStdString(expected.dump()));
        }
        // If tomllib has a and b while ours has a, b and c, compared is 2 and the size is 3, which
        // exposes the extra key. A lacking key has already been reported above.
        if (compared != table.values.size()) found.append(where + QStringLiteral(" holds keys tomllib lacks"));
    }
    return found;
}

// Every value tomllib reads inside a table (not at the top level) lies in one of our tables. The
// oracle's tagged floats and dates are values, not tables; a top-level key holding an inline table
// heads none of our tables and, like every top-level key, is skipped by the reader.
QStringList uncovered(const MinimalTOML::Result& result, const nlohmann::json& node, MinimalTOML::Strings path) {
    QStringList found;
    for (const auto& [key, value] : node.items()) {
        MinimalTOML::Strings child = path;
        child.push_back(key);
        // Without this test the walk would descend into {"$float": …} as if it were a table and
        // report a path that no header could give.
        const bool tagged =
            value.is_object() && value.size() == 1 && (value.contains("$float") || value.contains("$datetime"));
        if (value.is_object() && !tagged) {
            const bool headed =
                std::any_of(result.tables.begin(), result.tables.end(),
                            [&](const MinimalTOML::Table& table) { return isPrefix(child, table.path); });
            if (path.empty() && !headed) continue;
            // Inline tables below the top level are walked too. With env = { A = "1" } under [t],
            // the path ["t","env"] equals no table's path, so A is reported as uncovered.
            found += uncovered(result, value, child);
            continue;
        }
        if (path.empty()) continue;
        // Equality here, not a prefix match, since a value belongs to the table directly holding
        // it. This only proves that the table exists; whether the key is in it is checked by
        // disagreements.
        const bool covered = std::any_of(result.tables.begin(), result.tables.end(),
                                         [&](const MinimalTOML::Table& table) { return table.path == path; });
        if (!covered) found.append(QString::fromStdString(nlohmann::json(child).dump()));
    }
    return found;
}

// The rows of the reading table: each a text, then the tables it reads as (JSON) and whether the
// whole result is unsupported. Kept outside the test class, whose body the meta-object compiler
// reads: it misreads raw strings holding both quotes and a "#".
void addReadRows() {
    QTest::newRow("empty") << QByteArray() << tablesOf("[]", false);
    QTest::newRow("only blank lines and comments") << QByteArray("\n  \t\n# note\n\r\n") << tablesOf("[]", false);
    // The value 0.5 would be refused inside a table, yet nothing is marked unsupported here: lines
    // before the first header are not judged at all. The header also shows quoted parts with
    // spaces around the dot.
    QTest::newRow("top-level keys are ignored")
        << QByteArray("model = \"o3\"\nweird = 0.5\n[\"mcp_servers\" . \"docs\"]\ncommand = \"npx\"\n")
        << tablesOf(R"([{"path":["mcp_servers","docs"],"values":{"command":"npx"},"unsupported":false}])", false);
    QTest::newRow("a quoted dot does not cut")
        << QByteArray("[mcp_servers.\"a.b\"]\n[ mcp_servers . 'c d' ]\n")
        << tablesOf(R"([{"path":["mcp_servers","a.b"],"values":{},"unsupported":false},
                        {"path":["mcp_servers","c d"],"values":{},"unsupported":false}])",
                    false);
    QTest::newRow("array on one line with a trailing comma")
        << QByteArray("[t]\nargs = [\"a\", 'b',]\n")
        << tablesOf(R"([{"path":["t"],"values":{"args":["a","b"]},"unsupported":false}])", false);
    QTest::newRow("the same array over four lines")
        << QByteArray("[t]\nargs = [\n  \"a\",\n  'b'\n]\n")
        << tablesOf(R"([{"path":["t"],"values":{"args":["a","b"]},"unsupported":false}])", false);
    QTest::newRow("an array closed on the next line is empty")
        << QByteArray("[t]\nargs = [\n]\nempty = []\n")
        << tablesOf(R"([{"path":["t"],"values":{"args":[],"empty":[]},"unsupported":false}])", false);
    // In the last line the escaped quote does not end the string, so the # after it is still text
    // and c reads as e"#f.
    QTest::newRow("a # in quotes stays, after them it starts a comment")
        << QByteArray("[t]\na = \"x#y\" # note\nb = 'p#q'#\nc = \"e\\\"#f\"\n")
        << tablesOf(R"([{"path":["t"],"values":{"a":"x#y","b":"p#q","c":"e\"#f"},"unsupported":false}])", false);
    // The last item holds an escaped quote followed by a bracket. Taking either at face value
    // would close the string or the array too early.
    QTest::newRow("comments and equals signs inside a continued array")
        << QByteArray("[t]\nargs = [ # the flags\n  \"--x=1\", # one\n  'y#z',\n  \"w\\\"]\",\n]\n")
        << tablesOf(R"([{"path":["t"],"values":{"args":["--x=1","y#z","w\"]"]},"unsupported":false}])", false);
    // Underscores are dropped before conversion, so 1_000 is 1000 and 0_7 is 7. The last two
    // values are the limits of a signed 64-bit integer and must come through exactly.
    QTest::newRow("integers") << QByteArray("[t]\na = 1_000\nb = 0_7\nc = -42\nd = +5\ne = -9223372036854775808\n"
                                            "f = 9223372036854775807\n")
                              << tablesOf(
                                     R"([{"path":["t"],"values":{"a":1000,"b":7,"c":-42,"d":5,"e":-9223372036854775808,
                        "f":9223372036854775807},"unsupported":false}])",
                                     false);
    // A refusal sets the flag on the table and on the whole result, but the keys around it are
    // still read.
    QTest::newRow("a float is refused, the other keys are read")
        << QByteArray("[t]\nratio = 0.5\nname = \"x\"\n")
        << tablesOf(R"([{"path":["t"],"values":{"name":"x"},"unsupported":true}])", true);
    // One more than the largest signed 64-bit value; it must be refused, not wrapped or clamped.
    QTest::newRow("an integer beyond 64 bits is refused")
        << QByteArray("[t]\nbig = 9223372036854775808\n")
        << tablesOf(R"([{"path":["t"],"values":{},"unsupported":true}])", true);
    QTest::newRow("an inline table and a dotted key are refused")
        << QByteArray("[t]\nenv = { A = \"1\" }\na.b = 1\nok = true\n")
        << tablesOf(R"([{"path":["t"],"values":{"ok":true},"unsupported":true}])", true);
    QTest::newRow("a literal string holding a quote is refused, a tab escape is read")
        << QByteArray("[t]\na = 'it's'\nb = \"x\\ty\"\nc = ''\n")
        << tablesOf(R"([{"path":["t"],"values":{"b":"x\ty","c":""},"unsupported":true}])", true);
    QTest::newRow("escapes JSON does not know, raw tabs and multi-line strings are refused")
        << QByteArray("[t]\na = \"\\q\"\nb = \"x\ty\"\nc = \"\"\"m\"\"\"\nd = '''m'''\ne = \"\\u00e9\"\n")
        << tablesOf(R"([{"path":["t"],"values":{"e":"é"},"unsupported":true}])", true);
    // A trailing comma after an item is accepted, but a comma with no item before it is not, so
    // [,] is refused rather than read as empty.
    QTest::newRow("arrays of other values are refused")
        << QByteArray("[t]\na = [1, 2]\nb = [[\"x\"]]\nc = [\"x\", true]\nd = [,]\n")
        << tablesOf(R"([{"path":["t"],"values":{},"unsupported":true}])", true);
    QTest::newRow("booleans are exactly true and false")
        << QByteArray("[t]\na = true\nb = false\nc = True\n")
        << tablesOf(R"([{"path":["t"],"values":{"a":true,"b":false},"unsupported":true}])", true);
    QTest::newRow("lines that are no key and value are refused")
        << QByteArray("[t]\njust words\n= 1\na b = 1\nok = 1\n")
        << tablesOf(R"([{"path":["t"],"values":{"ok":1},"unsupported":true}])", true);
    // The expected keys are in sorted order, not in the order of the text, because the value map
    // iterates that way. The empty quoted key is a valid key.
    QTest::newRow("quoted keys, one given twice keeps its last value")
        << QByteArray("[t]\n\"a b\" = 1\n'c=d' = 2\n\"\" = 3\nx = 1\nx = 2\n")
        << tablesOf(R"([{"path":["t"],"values":{"":3,"a b":1,"c=d":2,"x":2},"unsupported":false}])", false);
    // Here the result is unsupported although no listed table is: the refused header yields no
    // table that could carry the flag.
    QTest::newRow("an array of tables is no table and its keys are skipped")
        << QByteArray("[[t]]\na = 1\n[u]\nb = 2\n")
        << tablesOf(R"([{"path":["u"],"values":{"b":2},"unsupported":false}])", true);
    // Keys after a refused header are dropped with it, so neither k = 1 nor k = 2 may turn up in
    // another table. Reading resumes at the next good header.
    QTest::newRow("headers with text after them or invalid keys are refused")
        << QByteArray("[a] x\nk = 1\n[b c]\nk = 2\n[]\n[a]]\n[ok] # fine\nk = 3\n")
        << tablesOf(R"([{"path":["ok"],"values":{"k":3},"unsupported":false}])", true);
    // The open array costs only its own key and marks t; u starts afresh and stays supported.
    QTest::newRow("a header inside an unfinished array ends it")
        << QByteArray("[t]\nargs = [\n  \"a\",\n[u]\nk = \"v\"\n")
        << tablesOf(R"([{"path":["t"],"values":{},"unsupported":true},
                        {"path":["u"],"values":{"k":"v"},"unsupported":false}])",
                    true);
    QTest::newRow("an array that never closes")
        << QByteArray("[t]\nok = 1\nargs = [\"a\",\n\"b\"")
        << tablesOf(R"([{"path":["t"],"values":{"ok":1},"unsupported":true}])", true);
    QTest::newRow("the same header twice gives two tables")
        << QByteArray("[t]\na = 1\n[t]\nb = 2\n")
        << tablesOf(R"([{"path":["t"],"values":{"a":1},"unsupported":false},
                        {"path":["t"],"values":{"b":2},"unsupported":false}])",
                    false);
    // A lone carriage return, U+2028 and U+2029 each end a line, giving a, b and c their own
    // values, and U+0085 may stand inside a continued array.
    QTest::newRow("carriage returns and Unicode line separators cut lines")
        << QByteArray("[t]\r\na = 1\rb = 2\u2028c = 3\u2029d = [\u0085\"x\"\r\n]\r\n")
        << tablesOf(R"([{"path":["t"],"values":{"a":1,"b":2,"c":3,"d":["x"]},"unsupported":false}])", false);
    QTest::newRow("white space around values, also Unicode spaces")
        << QByteArray("[t]\n\ta\t=\t\"x\"\t\nb =\u3000[ \"y\" ]\u00a0\n")
        << tablesOf(R"([{"path":["t"],"values":{"a":"x","b":["y"]},"unsupported":false}])", false);
}

}  // namespace

// Qt Test calls the private slots by name; read_data runs first and read then runs once for each
// row it added.
class MinimalTOMLTest : public QObject {
    Q_OBJECT

private slots:
    void read_data() {
        // Column names and types must match the QFETCH calls in read, which look them up at run
        // time.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected");

        addReadRows();
    }
    void read() {
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        QCOMPARE(readAs(text), expected);
    }

    void helpers() {
        using MinimalTOML::Strings;
        // Pieces keep their quotes and spaces, and empty pieces are kept too, so "a," gives two. A
        // backslash escapes only inside double quotes: in 'a\'=b the second quote ends the string
        // and the = cuts. For # the text after the first cut is dropped, leaving one piece.
        const QList<std::tuple<std::string, char, Strings>> splits{
            {"", ',', {""}},
            {"a=b=c", '=', {"a", "b", "c"}},
            {"'a=b'=c", '=', {"'a=b'", "c"}},
            {"\"a\\\"=b\"=c", '=', {"\"a\\\"=b\"", "c"}},
            {"'a\\'=b", '=', {"'a\\'", "b"}},
            {"a,", ',', {"a", ""}},
            {"x # y # z", '#', {"x "}},
            {"\"#\"#", '#', {"\"#\""}},
        };
        for (const auto& [text, separator, parts] : splits)
            QVERIFY2(MinimalTOML::split(text, separator) == parts, text.c_str());

        QVERIFY(MinimalTOML::keys("a . \"b.c\" .'d'") == (Strings{"a", "b.c", "d"}));
        // One bad component makes the whole key fail, so a.b c gives nothing rather than a.
        for (const char* invalid : {"", "a.", ".a", "a b", "a.b c", "\"unclosed", "a.'''b'''"})
            QVERIFY2(!MinimalTOML::keys(invalid), invalid);

        // Single quotes take backslashes literally, while double quotes decode JSON's escapes: \/
        // becomes a plain slash and \x41 is refused.
        QCOMPARE(MinimalTOML::string("'C:\\path'"), std::optional<std::string>("C:\\path"));
        QCOMPARE(MinimalTOML::string("\"\\u00e9\\n\\/\""), std::optional<std::string>("é\n/"));
        // A lone quote must not serve as both opening and closing one, and text that merely starts
        // and ends with quotes, like "a" "b", is no string.
        for (const char* invalid : {"'", "\"", "''''", "\"\"\"\"", "\"a\" \"b\"", "'a", "a", "\"\\x41\""})
            QVERIFY2(!MinimalTOML::string(invalid), invalid);

        QVERIFY(MinimalTOML::value(" \n[\n'a' , \"b\" ,\n]\n") == MinimalTOML::Value(Strings{"a", "b"}));
        // Signs or underscores without digits are refused, and so is valid TOML outside the
        // subset, such as hexadecimal numbers, dates and inline tables.
        for (const char* invalid : {"+", "-", "_", "1.0", "0x1F", "1e3", "inf", "1979-05-27", "{}", "[1]", "[[]]"})
            QVERIFY2(!MinimalTOML::value(invalid), invalid);
    }

    // A long array spread over lines reads as the same array written on one line.
    void continuedArrayEqualsOneLine() {
        QByteArray oneLine = "[t]\nargs = [";
        QByteArray spread = "[t]\nargs = [\n";
        for (int i = 0; i < 2000; ++i) {
            // Items look like 'a=0' and "b#,1", so both kinds of quotes must shield the characters
            // that otherwise cut keys, comments and items.
            const QByteArray item = (i % 3 == 0 ? "'a=" : "\"b#,") + QByteArray::number(i) + (i % 3 == 0 ? "'" : "\"");
            oneLine += item + ", ";
            spread += "  " + item + ", # item\n";
        }
        oneLine += "]\n";
        spread += "]\n";
        const MinimalTOML::Result result = MinimalTOML::read(spread.toStdString());
        QVERIFY(!result.unsupported);
        // Checked before the comparison, since two results that were both cut short could still
        // equal each other.
        QCOMPARE(std::get<MinimalTOML::Strings>(result.tables.at(0).values.at("args")).size(), std::size_t(2000));
        QCOMPARE(readAs(spread), readAs(oneLine));
    }

    // Python's tomllib reads every file of the corpus; where our reader calls a table supported its
    // values equal tomllib's, and each file's first line says whether anything in it lies outside
    // the subset, which our reader must report.
    void tomllibOracle() {
        const QDir corpus(fixturesDir() + QStringLiteral("/toml"));
        const QStringList files = corpus.entryList({QStringLiteral("*.toml")}, QDir::Files, QDir::Name);
        // An empty or misplaced corpus would otherwise let the loop below pass without checking a
        // file.
        QVERIFY(files.size() >= 10);
        QStringList paths;
        for (const QString& file : files) paths.append(corpus.filePath(file));

        QProcess oracle;
        oracle.start(QStringLiteral("python3"), QStringList{fixturesDir() + QStringLiteral("/toml_oracle.py")} + paths);
        // This also fails when python3 cannot be started. The limit is 120000 ms, two minutes for
        // the whole corpus.
        QVERIFY(oracle.waitForFinished(120000));
        QVERIFY2(oracle.exitCode() == 0, oracle.readAllStandardError().constData());
        const nlohmann::json documents = nlohmann::json::parse(oracle.readAllStandardOutput().toStdString());
        // Answers are matched to files by index below, so a missing one would shift the rest.
        QCOMPARE(documents.size(), std::size_t(paths.size()));

        for (qsizetype i = 0; i < paths.size(); ++i) {
            QFile file(paths.at(i));
            // Opened without the text flag, so line ends reach the reader as they are stored.
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray text = file.readAll();
            const bool expectUnsupported = text.startsWith("# expect: unsupported");
            // A file with neither mark fails by name instead of silently counting as supported.
            QVERIFY2(expectUnsupported || text.startsWith("# expect: supported"), qPrintable(files.at(i)));
            const MinimalTOML::Result result = MinimalTOML::read(text.toStdString());
            const nlohmann::json& document = documents.at(i);
            QVERIFY2(result.unsupported == expectUnsupported, qPrintable(files.at(i)));
            // Runs for unsupported files as well, where tables that stayed supported must still be
            // exact.
            const QStringList differing = disagreements(result, document);
            QVERIFY2(differing.isEmpty(), qPrintable(files.at(i) + QStringLiteral(": ") + differing.join(", ")));
            // Only a fully supported file can promise that nothing is left out; refused parts
            // leave holes by design.
            if (!expectUnsupported) {
                const QStringList missing = uncovered(result, document, {});
                QVERIFY2(missing.isEmpty(), qPrintable(files.at(i) + QStringLiteral(" lacks ") + missing.join(", ")));
            }
        }
    }
};

// The class is declared in a .cpp file, so the generated meta-object code has to be included after
// it.
ORMIVA_TEST_GUILESS_MAIN(MinimalTOMLTest)
#include "minimal_toml_test.moc"
