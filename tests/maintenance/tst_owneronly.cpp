#include "maintenance/backupfile.h"
#include "maintenance/owneronly.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace brennholt;

#define verifyOwnerOnly(path)                                                                                          \
    do {                                                                                                               \
        const std::optional<QString> beyond = AccessBeyondOwner(path);                                                 \
        QVERIFY2(!beyond, qPrintable(beyond.value_or(QString())));                                                     \
    } while (false)

// Backups, their records and the folder made for them are the owner's alone:
// a mode of 0600 on Unix, an access list of the owner's alone on Windows.
// Checked through the platform's own view of the file, so that the same
// cases hold on both.
class TestOwnerOnly : public QObject {
    Q_OBJECT
private slots:
    void backupAndRecord();
    void madeFolderAndDatedBackup();
    void anOrdinaryFileIsNot();
};

void TestOwnerOnly::backupAndRecord()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("backup.zwb"));
    WriteBackupWithRecord(path, QByteArray(300, '\x0a'), QByteArrayLiteral("{}\n"), false);
    verifyOwnerOnly(path);
    verifyOwnerOnly(path + QStringLiteral(".json"));
}

void TestOwnerOnly::madeFolderAndDatedBackup()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("made/backups"));
    MakeBackupDir(folder);
    verifyOwnerOnly(folder);
    const QString path = WriteDatedBackup(folder, QStringLiteral("C0FFEE00"), QDateTime::currentDateTime(),
                                          QByteArray(64, '\x01'), QByteArrayLiteral("{}\n"));
    verifyOwnerOnly(path);
}

// The check itself sees what an ordinary file allows others.
void TestOwnerOnly::anOrdinaryFileIsNot()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("plain"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                QFileDevice::ReadOther));
    QVERIFY(AccessBeyondOwner(path).has_value());
    QCOMPARE(MakeOwnerOnly(path).value_or(QString()), QString());
    verifyOwnerOnly(path);
}

QTEST_GUILESS_MAIN(TestOwnerOnly)
#include "tst_owneronly.moc"
