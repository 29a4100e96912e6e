#pragma once

#include "link/logformat.h"

#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace Ui {
class TfrmDebug;
}

// The debug console: the program's only log and its expert switches.
class TfrmDebug : public QWidget {
    Q_OBJECT
public:
    explicit TfrmDebug(QWidget *parent = nullptr);
    ~TfrmDebug() override;

    void ReadBytes(const QByteArray &data);
    void WriteBytes(const QByteArray &data);
    bool IsSimulating() const;

    // The log keeps this many lines, the newest; a flooding peer must not eat the memory.
    static constexpr int MaxLines = 20000;

    void addLine(const QString &line);
    brennholt::LogSink sink();
    const QStringList &lines() const { return m_lines; }

    // The switches, read at the moment they are needed.
    int retries() const;
    bool filterDisabled() const;
    bool lockDisabled() const;
    bool verifyRestore() const;

    Ui::TfrmDebug *ui;

signals:
    // "Einstellungen..." was chosen from the switches' context menu.
    void settingsRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void LogBytes(const QString &prefix, const QByteArray &data);
    void flush();

    QStringList m_lines;
    int m_shown = 0; // lines of m_lines already in the text box
    // Lines reach the text box in batches: thousands of chunk lines must not stall a transfer.
    QTimer m_flushTimer;
};
