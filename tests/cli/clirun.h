#pragma once

// brennholt-cli run to its end as a user runs it, for the command line's
// tests (CLI_EXECUTABLE, set by their CMakeLists).

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QString>
#include <QStringList>

namespace testsupport {

struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs brennholt-cli to its end while this thread's event loop keeps the
// in-process simulators answering. Standard input is an empty pipe, never a terminal.
inline Result runCli(const QStringList &args,
                     const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(CLI_EXECUTABLE), QStringList{QStringLiteral("--fast-timing")} + args);
    process.closeWriteChannel();
    if (!finished.wait(120000)) {
        process.kill();
        process.waitForFinished();
    }
    Result r;
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace testsupport
