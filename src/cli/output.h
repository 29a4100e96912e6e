#pragma once

#include "controller/identity.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class QTextStream;

namespace brennholt::cli {

// The identity as the window shows it: its captions and values, one a line,
// then the UUID.
QStringList InfoLines(const ControllerInfo &info);

// The identity as one JSON object. Keys: homeId, nodeCount, protocolVersion,
// firmwareVersion, apiVersion, chip, vendor, product, bootloaderCrc,
// firmwareCrc, uuid (texts as the window shows them, null when not read) and
// supportedFunctions (the supported function ids, ascending).
QJsonObject InfoJson(const ControllerInfo &info);

// Function ids 01 to FF as the capability list shows them, "[x] " before a
// supported one and "[ ] " otherwise; with onlySupported, those alone and unmarked.
QStringList CapabilityLines(const SupportedFunctions &supported, bool onlySupported);

// "[#####-----]  1200/16384 B   3.1 KiB/s   0:05 left": done and total bytes,
// the rate since the start and the time left at that rate.
QString ProgressBarLine(qint64 done, qint64 total, qint64 elapsedMs, int width = 30);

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
    // Ends a bar's line, so that what follows starts on its own.
    void finish();

private:
    Mode m_mode;
    QString m_what;
    QElapsedTimer m_clock;
    int m_lastTenth = -1;
    qint64 m_lastDrawMs = -1;
    bool m_barOpen = false;
};

} // namespace brennholt::cli
