#pragma once

#include "controller/identity.h"
#include "maintenance/backuprecord.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class QJsonArray;
class QTextStream;

namespace brennholt::cli {

inline const QString ProgramName = QStringLiteral("brennholt-cli");

// "brennholt-cli: MESSAGE" on standard error: on one line, or on a terminal
// wrapped to its width. A bar still drawn is ended first.
void PrintError(const QString &message);

// text broken at spaces into lines of at most width - 1 columns (a line
// reaching the last column wraps on some terminals); its own line breaks
// kept, a word longer than a line left whole; the lines a paragraph is
// broken into after its first indented by indent columns.
QString Wrapped(const QString &text, int width, int indent = 0);


// The identity as the window shows it: its captions and values, one a line,
// then the UUID.
QStringList InfoLines(const ControllerInfo &info);

// The identity as one JSON object: the members of a backup record's
// controller (IdentityJson), then supportedFunctions, the supported function
// ids ascending.
QJsonObject InfoJson(const ControllerInfo &info);

// A backup and its record (inspect): the file, its state against the
// record, then what the record says, one "Caption: value" a line.
QStringList InspectLines(const CheckedBackup &backup);
// The same as JSON: file, state, detail (null when none), record (as stored, null when none).
QJsonObject InspectJson(const CheckedBackup &backup);

// Backups against their records (verify): one line each, the state in a
// column of its own, then the file and what differs.
QStringList VerifyLines(const QList<CheckedBackup> &backups);

// A JSON document as one line and its newline.
QByteArray JsonLine(const QJsonDocument &document);

// Function ids 01 to FF as the capability list shows them, "[x] " before a
// supported one and "[ ] " otherwise; with onlySupported, those alone and unmarked.
QStringList CapabilityLines(const SupportedFunctions &supported, bool onlySupported);
// The same as JSON: [{"id": 7, "name": "SERIAL_API_GET_CAPABILITIES" or null, "supported": true}, ...].
QJsonArray CapabilityJson(const SupportedFunctions &supported, bool onlySupported);

// "backup [#####-----]  1200/16384 B  3.1 KiB/s  0:05 left" on a terminal
// `columns` wide: what runs, the bar, done and total bytes, the rate since the
// start and the time left at that rate. Never longer than columns - 1 (a line
// reaching the last column wraps on some terminals): the bar shrinks from 30
// to 10 first, then the time left goes, then the rate, then the bar; what
// still does not fit is cut.
QString ProgressBarLine(int columns, const QString &what, qint64 done, qint64 total, qint64 elapsedMs);

// Control characters of a text that came from the network, made visible.
QString Printable(const QString &text);

// Progress of a transfer on standard error: a bar redrawn in place on a
// terminal, a line at every tenth otherwise, nothing when quiet.
class ProgressReporter {
public:
    enum class Mode { Bar, Lines, Quiet };
    ProgressReporter(Mode mode, QString what);
    ~ProgressReporter();

    void update(int done, int total);
    void restarting();
    // A new phase of the same operation (a restore's read-back): counted from 0 under its own name.
    void phase(const QString &what);
    // Ends a bar's line, so that what follows starts on its own.
    void finish();

private:
    Mode m_mode;
    QString m_operation; // what the restart line names
    QString m_what;      // what the progress names: the operation, or its phase
    QElapsedTimer m_clock;
    int m_lastTenth = -1;
    qint64 m_lastDrawMs = -1;
    bool m_barOpen = false;
};

} // namespace brennholt::cli
