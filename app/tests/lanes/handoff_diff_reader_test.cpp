/*
 * Compares two ways of producing the diff section of a hand-off: Handoff::readDiffSection on a
 * folder, and Handoff::diffSection fed with the changes the core reports. A table of cases each
 * alters a fresh repository, and the two texts must then be equal, so no expected text is written
 * out here. Separate tests cover a repository with no commit and folders that cannot be read. A
 * single core, opened once before the tests, serves them all.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

#include "bridge/CoreError.h"
#include "bridge/CoreProxies.h"
#include "lanes/HandoffDiffReader.h"
#include "lanes/HandoffText.h"
#include "support/GitRepository.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"

namespace {

// Replaces the whole file and makes missing parent folders. It aborts the run on failure, a short
// write included, because the case lambdas return bool and cannot use QVERIFY.
void write(const QString& folder, const QString& name, const QByteArray& content) {
    const QString path = folder + QLatin1Char('/') + name;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray numbered(int count, const QByteArray& prefix = "line ") {
    QByteArray text;
    for (int i = 1; i <= count; ++i) text += prefix + QByteArray::number(i) + '\n';
    return text;
}

// One row of the comparison table.
struct Case {
    const char* name;
    // Changes the repository (on main, with README committed); true when it could.
    std::function<bool(const QString& repo)> change;
    // The folder the chat works in, inside the repository.
    QString folder;
};

// Built once and kept, so an index taken by the data function names the same case in the test, and
// references into the list stay valid.
const QList<Case>& cases() {
    static const QList<Case> all{
        {"no changes", [](const QString&) { return true; }, {}},
        {"a modified file",
         [](const QString& repo) {
             write(repo, "README", "hello\nworld\n");
             return true;
         },
         {}},
        {"a staged new file and a deletion",
         [](const QString& repo) {
             // Both changes are in the index: git rm removes README from the index and from the
             // working folder.
             write(repo, "added.txt", "new\n");
             return git(repo, {"add", "added.txt"}) && git(repo, {"rm", "-q", "README"});
         },
         {}},
        {"a rename with an edit",
         [](const QString& repo) {
             return commitFile(repo, "old.txt", numbered(20), "old") && git(repo, {"mv", "old.txt", "new.txt"}) &&
                    (write(repo, "new.txt", numbered(21)), true);
         },
         {}},
        {"new files of every kind",
         [](const QString& repo) {
             write(repo, "notes.txt", "a\nb\n");
             // Without a final newline git adds a marker line to the diff, which both readings
             // have to treat alike.
             write(repo, "no-newline.txt", "a\nb");
             write(repo, "empty.txt", "");
             // The length is given because the content holds zero bytes, at which a plain C string
             // would end. The 12 bytes are the 11 written out and the literal's terminator, and
             // the zeros make git treat the file as binary.
             write(repo, "logo.png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0", 12));
             write(repo, "run.sh", "#!/bin/sh\necho hi\n");
             // The executable bit gives the new file another mode in its diff than the plain files
             // have.
             QFile::setPermissions(repo + "/run.sh", QFile::permissions(repo + "/run.sh") | QFileDevice::ExeOwner);
             // The target is relative, so the link resolves beside itself in the repository.
             return QFile::link("notes.txt", repo + "/link");
         },
         {}},
        {"names git quotes, and names it does not",
         [](const QString& repo) {
             // Git leaves a space unquoted, but puts names with a quote, backslash or tab in
             // double quotes with escapes, and by default does so for non-ASCII names too.
             write(repo, "with space.txt", "s\n");
             write(repo, "quote\"d.txt", "q\n");
             write(repo, "back\\slash.txt", "b\n");
             write(repo, "tab\tname.txt", "t\n");
             write(repo, QStringLiteral("caf\u00e9 \u00fcber.txt"), "u\n");
             // The names above are untracked; this one is committed first, so a quoted name also
             // occurs in the diff of a tracked file.
             return commitFile(repo, "tracked\"q.txt", "one\n", "quoted") &&
                    (write(repo, "tracked\"q.txt", "two\n"), true);
         },
         {}},
        {"line ends and a file turned into a link",
         [](const QString& repo) {
             write(repo, "README", "hello\r\nthere\r\n");
             // The path stays the same while its type changes from regular file to link, which git
             // shows as a deletion and a creation.
             return commitFile(repo, "target.txt", "t\n", "target") && QFile::remove(repo + "/target.txt") &&
                    QFile::link("README", repo + "/target.txt");
         },
         {}},
        {"long diffs and more files than the section holds",
         [](const QString& repo) {
             // Two digits with a leading zero make the names sort in number order, file02 before
             // file10.
             const auto name = [](const char* folder, int i) {
                 return QStringLiteral("%1/file%2.txt").arg(QLatin1String(folder)).arg(i, 2, 10, QLatin1Char('0'));
             };
             for (int i = 0; i < 40; ++i) write(repo, name("tracked", i), numbered(30));
             if (!git(repo, {"add", "-A"}) || !git(repo, {"commit", "-q", "-m", "forty"})) return false;
             // The new prefix changes each of the 30 committed lines and a 31st is added, so no
             // line is left as context.
             for (int i = 0; i < 40; ++i) write(repo, name("tracked", i), numbered(31, "changed "));
             // The content itself starts with a plus, so its diff lines start with two.
             write(repo, "long.txt", numbered(250, "+added "));
             for (int i = 0; i < 40; ++i) write(repo, name("new", i), numbered(30));
             return true;
         },
         {}},
        {"a long tracked diff first",
         [](const QString& repo) {
             // All 300 lines change, which gives 300 removals and 300 additions, while README's
             // short change must still come out right.
             return commitFile(repo, "a-long.txt", numbered(300), "long") &&
                    (write(repo, "a-long.txt", numbered(300, "other ")), true) &&
                    (write(repo, "README", "changed\n"), true);
         },
         {}},
        {"a chat in a subfolder",
         [](const QString& repo) {
             // One change lies inside the chat's folder and one above it. Writing the first also
             // creates the folder.
             write(repo, "sub/inner.txt", "inner\n");
             write(repo, "README", "changed\n");
             return true;
         },
         QStringLiteral("sub")},
        {"a lone line longer than the section",
         [](const QString& repo) {
             // Only two lines long, so a limit on lines alone would not hold it back.
             write(repo, "wide.txt", QByteArray(20000, 'w') + "\nnext\n");
             write(repo, "after.txt", "after\n");
             return true;
         },
         {}},
    };
    return all;
}

}  // namespace

// The diff section of a hand-off read in a few git calls gives the very text the core's
// per-file reading gives, on real repositories with every kind of change.
class HandoffDiffReaderTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    // Members are destroyed in reverse order, so core_ lets go of the core before the folder it
    // was opened on is deleted.
    QTemporaryDir data_;
    std::shared_ptr<Core> core_;

private slots:
    void initTestCase() { core_ = Core::open(data_.path()); }

    void theSectionIsTheCoresSection_data() {
        QTest::addColumn<int>("index");
        // Only the index travels through the test table; the case with its function is looked up
        // again in the test.
        for (qsizetype i = 0; i < cases().size(); ++i) QTest::newRow(cases()[i].name) << int(i);
    }
    void theSectionIsTheCoresSection() {
        QFETCH(int, index);
        const Case& test = cases()[index];
        QTemporaryDir repo;
        QVERIFY(makeRepository(repo.path()));
        // A failure here means the repository could not be prepared, not that the texts differ.
        QVERIFY(test.change(repo.path()));
        const QString folder = test.folder.isEmpty() ? repo.path() : repo.path() + QLatin1Char('/') + test.folder;
        QVERIFY(QDir(folder).exists());
        const QString expected = Handoff::diffSection(core_->changes(folder), folder);
        QCOMPARE(Handoff::readDiffSection(folder), expected);
    }

    // Without a first commit, tracked files have nothing to be compared with; new files
    // still show, as the core shows them.
    void aRepositoryWithoutCommits() {
        QTemporaryDir repo;
        // Naming the branch keeps the setup independent of the user's git configuration.
        QVERIFY(git(repo.path(), {"init", "-q", "-b", "main"}));
        write(repo.path(), "staged.txt", "s\n");
        QVERIFY(git(repo.path(), {"add", "staged.txt"}));
        write(repo.path(), "loose.txt", "l\n");
        const QString section = Handoff::readDiffSection(repo.path());
        QCOMPARE(section, Handoff::diffSection(core_->changes(repo.path()), repo.path()));
        // Equal texts could both lack the new file, so its one line is looked for as well.
        QVERIFY(section.contains(QStringLiteral("+l\n")));
    }

    // A folder that is gone, or not in a repository, cannot be read: the reader says why.
    void unreadableFoldersSayWhy() {
        // The first folder does not exist, the second exists but has no repository. The second
        // relies on the temporary folder not lying inside one.
        QTemporaryDir plain;
        for (const QString& folder : {plain.path() + QStringLiteral("/gone"), plain.path()}) {
            QVERIFY_THROWS_EXCEPTION(CoreError, core_->changes(folder));
            try {
                Handoff::readDiffSection(folder);
                QFAIL("read a folder whose changes cannot be read");
            } catch (const Handoff::DiffReadError& error) {
                // Git starts such messages with "fatal", so its own explanation must have reached
                // the error.
                QVERIFY2(error.message.contains(QStringLiteral("fatal")), qPrintable(error.message));
            }
        }
    }
};

ORMIVA_TEST_GUILESS_MAIN(HandoffDiffReaderTest)
#include "handoff_diff_reader_test.moc"
