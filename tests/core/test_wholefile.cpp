// Whole-file saves on real file systems: a save replaces the file whole or leaves it as it
// was (a full small file system, a read-only one, a missing folder), a symlink at the
// target or at a temporary name is never followed, and the temporaries of killed saves
// are removed only when their writer is gone.
#include "core/wholefile.h"
#include "smallfs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), qint64(data.size()));
}

// The names in a folder, hidden ones included, "." and ".." and the filler not.
QStringList namesIn(const QString &folder)
{
    QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    names.removeAll(QStringLiteral(".filler"));
    return names;
}

bool isSymlink(const QString &path)
{
    struct stat st {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

class TestWholeFile : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { setNamedTemporariesForTest(false); }

    void temporaryNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("temporary");
        QTest::newRow("record") << "KTR-720N_20090518_140509.json.part-a8Fk2LmQ9xZt" << true;
        QTest::newRow("any name") << "j.xml.part-000000000000" << true;
        QTest::newRow("the file itself") << "KTR-720N_20090518_140509.json" << false;
        QTest::newRow("one letter short") << "x.json.part-a8Fk2LmQ9xZ" << false;
        QTest::newRow("one letter more") << "x.json.part-a8Fk2LmQ9xZtt" << false;
        QTest::newRow("not a letter") << "x.json.part-a8Fk2LmQ9x.t" << false;
        QTest::newRow("no name before") << ".part-a8Fk2LmQ9xZt" << false;
        QTest::newRow("old form with a process number") << "x.json.part12345" << false;
    }
    void temporaryNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, temporary);
        QCOMPARE(isTemporaryName(name), temporary);
    }

    // A save replaces the file whole; nothing else is left in the folder. Both kinds of
    // temporary file: without a name, and named.
    void savesAndReplaces_data()
    {
        QTest::addColumn<bool>("named");
        QTest::newRow("nameless temporary") << false;
        QTest::newRow("named temporary") << true;
    }
    void savesAndReplaces()
    {
        QFETCH(bool, named);
        setNamedTemporariesForTest(named);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.txt"));
        QVERIFY(saveWholeFile(path, "first\r\n").ok());
        QCOMPARE(readAll(path), QByteArray("first\r\n"));
        const _saveResult r = saveWholeFile(path, "second\r\n");
        QVERIFY(r.ok());
        QCOMPARE(fileMessage(path, r), QStringLiteral("File: ") + path + QStringLiteral(" saved."));
        QCOMPARE(readAll(path), QByteArray("second\r\n"));
        QCOMPARE(namesIn(dir.path()), QStringList{QStringLiteral("a.txt")});
    }

    // A symlink at the target's name is replaced by the file; what it pointed to is not
    // touched.
    void symlinkAtTheTargetIsReplaced()
    {
        QTemporaryDir dir;
        const QString victim = dir.filePath(QStringLiteral("victim"));
        writeFile(victim, "someone's file\n");
        const QString path = dir.filePath(QStringLiteral("r.json"));
        QVERIFY(QFile::link(victim, path));
        QVERIFY(saveWholeFile(path, "{}\n").ok());
        QVERIFY(!isSymlink(path));
        QCOMPARE(readAll(path), QByteArray("{}\n"));
        QCOMPARE(readAll(victim), QByteArray("someone's file\n"));
    }

    // Named temporaries: a symlink (or any file) planted at the name a save picks is never
    // opened; the save takes another name, and the planted link's target stays as it was.
    void plantedTemporaryNameIsNotFollowed()
    {
        QTemporaryDir dir;
        const QString victim = dir.filePath(QStringLiteral("victim"));
        writeFile(victim, "someone's file\n");
        const QString planted = dir.filePath(QStringLiteral("r.json.part-AAAAAAAAAAAA"));
        const QString dangling = dir.filePath(QStringLiteral("r.json.part-BBBBBBBBBBBB"));
        QVERIFY(QFile::link(victim, planted));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), dangling));
        QStringList names{QStringLiteral("AAAAAAAAAAAA"), QStringLiteral("BBBBBBBBBBBB"),
                          QStringLiteral("CCCCCCCCCCCC")};
        setNamedTemporariesForTest(
            true, [&names] { return names.isEmpty() ? QStringLiteral("DDDDDDDDDDDD") : names.takeFirst(); });
        const QString path = dir.filePath(QStringLiteral("r.json"));
        QVERIFY(saveWholeFile(path, "{\"state\": \"ended\"}\n").ok());
        QCOMPARE(readAll(path), QByteArray("{\"state\": \"ended\"}\n"));
        QCOMPARE(readAll(victim), QByteArray("someone's file\n"));
        QVERIFY(isSymlink(planted));
        QVERIFY(isSymlink(dangling));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("nowhere"))));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("r.json.part-CCCCCCCCCCCC")))); // renamed into place
    }

    // A full file system: the save fails and says why; the earlier file is not replaced;
    // no temporary is left. Then, with room again, it succeeds.
    void fullDiskKeepsTheEarlierFile_data() { savesAndReplaces_data(); }
    void fullDiskKeepsTheEarlierFile()
    {
        QFETCH(bool, named);
        SmallFs fs;
        if (!fs.ok())
            QSKIP(qPrintable(fs.skipReason()));
        setNamedTemporariesForTest(named);
        const QString path = fs.path() + QStringLiteral("j.xml");
        const QByteArray good = "<testsuites/>\n";
        QVERIFY(saveWholeFile(path, good).ok());
        fs.fill();
        const QByteArray bigger(20000, 'x');
        const _saveResult r = saveWholeFile(path, bigger);
        QVERIFY(!r.ok());
        QCOMPARE(r.stage, _saveResult::NotWritten);
        QCOMPARE(fileMessage(path, r),
                 QStringLiteral("File: ") + path + QStringLiteral(" could not be written (No space left on device)."));
        QCOMPARE(readAll(path), good);
        QCOMPARE(namesIn(fs.path()), QStringList{QStringLiteral("j.xml")});
        fs.makeRoom();
        QVERIFY(saveWholeFile(path, bigger).ok());
        QCOMPARE(readAll(path), bigger);
    }

    // A folder no file can be made in, and one that does not exist: "could not be created".
    void folderThatTakesNoFile()
    {
        UnwritableFolder ro;
        if (!ro.ok())
            QSKIP(qPrintable(ro.skipReason()));
        const _saveResult r = saveWholeFile(ro.path() + QStringLiteral("s.txt"), "x");
        QCOMPARE(r.stage, _saveResult::NotCreated);
        QCOMPARE(fileMessage(ro.path() + QStringLiteral("s.txt"), r),
                 QStringLiteral("File: ") + ro.path() + QStringLiteral("s.txt could not be created."));
        int err = 0;
        UniqueFd dir(openFolder(ro.path(), &err));
        QVERIFY(dir.valid());
        QVERIFY(folderWritable(dir.get()) != 0);
        QVERIFY(namesIn(ro.path()).isEmpty());

        QTemporaryDir tmp;
        QCOMPARE(saveWholeFile(tmp.filePath(QStringLiteral("missing/s.txt")), "x").stage, _saveResult::NotCreated);
        UniqueFd ok(openFolder(tmp.path()));
        QCOMPARE(folderWritable(ok.get()), 0);
        QVERIFY(namesIn(tmp.path()).isEmpty()); // the probe leaves nothing
        QCOMPARE(openFolder(tmp.filePath(QStringLiteral("missing")), &err), -1);
        QCOMPARE(err, ENOENT);
    }

    // The saves of a folder held open go to that folder, even when its path is moved and
    // replaced by a symlink meanwhile.
    void folderHeldOpen()
    {
        QTemporaryDir tmp;
        QVERIFY(QDir(tmp.path()).mkdir(QStringLiteral("out")));
        QVERIFY(QDir(tmp.path()).mkdir(QStringLiteral("elsewhere")));
        UniqueFd dir(openFolder(tmp.filePath(QStringLiteral("out"))));
        QVERIFY(dir.valid());
        QVERIFY(QDir(tmp.path()).rename(QStringLiteral("out"), QStringLiteral("moved")));
        QVERIFY(QFile::link(tmp.filePath(QStringLiteral("elsewhere")), tmp.filePath(QStringLiteral("out"))));
        QVERIFY(saveWholeFileAt(dir.get(), QStringLiteral("r.json"), "{}\n").ok());
        QCOMPARE(readAll(tmp.filePath(QStringLiteral("moved/r.json"))), QByteArray("{}\n"));
        QVERIFY(namesIn(tmp.filePath(QStringLiteral("elsewhere"))).isEmpty());
        QCOMPARE(saveWholeFileAt(dir.get(), QStringLiteral("../r.json"), "{}\n").stage, _saveResult::NotCreated);
    }

    // Temporaries left by killed saves: removed when no one holds their lock; one whose
    // writer lives (holds the lock), a symlink, a named pipe and other names stay, and no
    // symlink is followed.
    void deadTemporariesAreRemoved()
    {
        QTemporaryDir dir;
        auto at = [&dir](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
        writeFile(at("victim"), "someone's file\n");
        writeFile(at("r.json.part-DEADDEADDEAD"), "{\"state\": \"run");
        writeFile(at("j.xml.part-Dead0dead0de"), "<testsu");
        writeFile(at("r.json.part-LIVELIVELIVE"), "{\"state\": \"run");
        writeFile(at("r.json.part12345"), "an old form: not ours to judge");
        writeFile(at("r.json"), "{}\n");
        QVERIFY(QFile::link(at("victim"), at("r.json.part-LINKLINKLINK")));
        QCOMPARE(::mkfifo(QFile::encodeName(at("r.json.part-FIFOFIFOFIFO")).constData(), 0600), 0);
        // a writer that lives: it holds the lock of its temporary
        UniqueFd live(::open(QFile::encodeName(at("r.json.part-LIVELIVELIVE")).constData(), O_RDONLY | O_CLOEXEC));
        QVERIFY(live.valid());
        QCOMPARE(::flock(live.get(), LOCK_EX | LOCK_NB), 0);

        UniqueFd folder(openFolder(dir.path()));
        QCOMPARE(removeDeadTemporaries(folder.get()), 2);
        QCOMPARE(namesIn(dir.path()), QStringList({"r.json", "r.json.part-FIFOFIFOFIFO", "r.json.part-LINKLINKLINK",
                                                   "r.json.part-LIVELIVELIVE", "r.json.part12345", "victim"}));
        QCOMPARE(readAll(at("victim")), QByteArray("someone's file\n"));
        QCOMPARE(readAll(at("r.json")), QByteArray("{}\n"));

        live.reset(); // its writer is gone
        QCOMPARE(removeDeadTemporaries(folder.get()), 1);
        QVERIFY(!QFile::exists(at("r.json.part-LIVELIVELIVE")));
    }
};

QTEST_GUILESS_MAIN(TestWholeFile)
#include "test_wholefile.moc"
