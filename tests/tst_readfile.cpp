/*
 * Makes real files, folders, links, FIFOs and a device link in a temporary folder and checks how
 * each is read, judged by name, or listed. A data row names the kind of node and the outcome
 * wanted; the test builds that node at one fixed path and reads it with a 16-byte cap. State,
 * error text and bytes are compared first, then the check made by name must give the same verdict
 * for the same path. Folder listing has its own test, where success and two kinds of failure are
 * told apart by the error text.
 */
#include "link/readfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace brennholt;

// Lets the enum travel inside a QVariant, which is how addColumn and QFETCH carry the "state"
// column.
Q_DECLARE_METATYPE(FileReadState)

class TestReadFile : public QObject {
    Q_OBJECT
private slots:
    void readsOnlyRegularFiles_data();
    void readsOnlyRegularFiles();
    void listsOnlyWhatItCan();
};

void TestReadFile::readsOnlyRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<FileReadState>("state");
    QTest::addColumn<QString>("error"); // PATH stands for the path read
    QTest::newRow("regular") << "regular" << FileReadState::Read << "";
    QTest::newRow("empty") << "empty" << FileReadState::Read << "";
    QTest::newRow("exactly the cap") << "cap" << FileReadState::Read << "";
    // The cap itself is still allowed: 16 bytes give Read, 17 give TooLarge. The 16 in this text
    // is Cap in the test function, so the two change together.
    QTest::newRow("one byte over the cap") << "over" << FileReadState::TooLarge << "PATH is larger than 16 bytes";
#ifdef Q_OS_UNIX
    // Links, FIFOs and devices in the file system are Unix's.
    QTest::newRow("link to a regular file") << "link" << FileReadState::Read << "";
    // None of these may block or run on: a FIFO without a writer, a device without an end.
    QTest::newRow("FIFO") << "fifo" << FileReadState::NotRegular << "PATH: not a regular file";
    // Links are followed before the verdict: the link to a regular file is read, while this one is
    // refused for what it leads to.
    QTest::newRow("link to a FIFO") << "link to fifo" << FileReadState::NotRegular << "PATH: not a regular file";
    // The test puts a link to the device at its own path, so PATH in the expected error is the
    // link's name, not /dev/zero.
    QTest::newRow("/dev/zero") << "zero" << FileReadState::NotRegular << "PATH: not a regular file";
#endif
    QTest::newRow("folder") << "folder" << FileReadState::NotRegular << "PATH: not a regular file";
#ifdef Q_OS_UNIX
    QTest::newRow("missing") << "missing" << FileReadState::Missing << "PATH: No such file or directory";
    QTest::newRow("dangling link") << "dangling" << FileReadState::Missing << "PATH: No such file or directory";
#else
    // Elsewhere the check is made by name, in the program's own words.
    QTest::newRow("missing") << "missing" << FileReadState::Missing << "PATH does not exist";
#endif
}

void TestReadFile::readsOnlyRegularFiles()
{
    QFETCH(QString, kind);
    QFETCH(FileReadState, state);
    QFETCH(QString, error);
    constexpr qint64 Cap = 16;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file"));
    const QString target = dir.filePath(QStringLiteral("target"));
    // True when the file opens and takes all the bytes. The QFile is closed as the lambda returns,
    // so buffered bytes are written out before the test reads the path.
    auto write = [](const QString &name, const QByteArray &bytes) {
        QFile file(name);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    QByteArray bytes;
    if (kind == "regular" || kind == "link")
        bytes = "the whole text\n";
    else if (kind == "cap")
        bytes = QByteArray(Cap, 'c');
    else if (kind == "over")
        bytes = QByteArray(Cap + 1, 'o');
    // One branch makes the node at path; "missing" matches none of them, so nothing is there to
    // read.
    if (kind == "regular" || kind == "empty" || kind == "cap" || kind == "over")
        QVERIFY(write(path, bytes));
    else if (kind == "link")
        QVERIFY(write(target, bytes) && QFile::link(target, path));
#ifdef Q_OS_UNIX
    else if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == "link to fifo")
        QVERIFY(::mkfifo(QFile::encodeName(target).constData(), 0600) == 0 && QFile::link(target, path));
#endif
    else if (kind == "zero")
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    else if (kind == "folder")
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("file")));
    else if (kind == "dangling")
        QVERIFY(QFile::link(target, path));

    const FileRead read = ReadRegularFile(path, Cap);
    QCOMPARE(read.state, state);
    // The rows cannot know the temporary folder's name, so it is filled in here. An empty expected
    // error stays empty, so a successful read must leave no message.
    QCOMPARE(read.error, QString(error).replace(QLatin1String("PATH"), path));
    // A refused file hands over no bytes at all: for the 17-byte file the result is empty, not its
    // first 16 bytes.
    QCOMPARE(read.bytes, read.ok() ? bytes : QByteArray());
    if (state == FileReadState::TooLarge)
        QCOMPARE(read.size, Cap + 1);
    // The check made by name says the same, and nothing for nothing there.
    const std::optional<QString> problem = RegularFileProblem(path, Cap);
    QCOMPARE(problem.has_value(), state != FileReadState::Missing);
    // The optional has three answers: no value for a missing path, an empty string for a file that
    // can be read, and otherwise the same text as the reader's error.
    if (problem)
        QCOMPARE(*problem, read.ok() ? QString() : read.error);
}

// A folder that cannot be listed says so, where QDir would show it empty.
void TestReadFile::listsOnlyWhatItCan()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("a")));
    // Opening for writing is what creates the empty file; the temporary QFile closes it again at
    // the end of the statement.
    QVERIFY(QFile(dir.filePath(QStringLiteral("b"))).open(QIODevice::WriteOnly));
    QString error;
    std::optional<QStringList> names = ListFolder(dir.path(), &error);
    QVERIFY(names);
    // Sorting here keeps the test free of the order in which the folder is listed. The exact
    // comparison also shows that "." and ".." are left out.
    names->sort();
    QCOMPARE(*names, QStringList({"a", "b"}));
    const QString gone = dir.filePath(QStringLiteral("gone"));
    const QString file = dir.filePath(QStringLiteral("b"));
#ifdef Q_OS_UNIX
    const QString goneError = gone + QStringLiteral(": No such file or directory");
    const QString fileError = file + QStringLiteral(": Not a directory");
#else
    const QString goneError = gone + QStringLiteral(": cannot be listed");
    const QString fileError = file + QStringLiteral(": cannot be listed");
#endif
    QVERIFY(!ListFolder(gone, &error));
    QCOMPARE(error, goneError);
    QVERIFY(!ListFolder(file, &error));
    QCOMPARE(error, fileError);
}

QTEST_APPLESS_MAIN(TestReadFile)
#include "tst_readfile.moc"
