#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace brennholt::sim {

// The master side of a pseudo-terminal: the program opens the slave device
// as its "USB" serial port. Only on Unix; elsewhere open() fails.
class PtyPort : public QObject {
    Q_OBJECT
public:
    explicit PtyPort(QObject *parent = nullptr);
    ~PtyPort() override;

    // Opens a new pair in raw mode; false with errorString() on failure.
    bool open();
    void close();
    bool isOpen() const { return m_master >= 0; }
    QString devicePath() const { return m_path; }
    QString errorString() const { return m_error; }

    // Never blocks: what the terminal cannot take now is sent when it can.
    void write(const QByteArray &bytes);

signals:
    void received(const QByteArray &bytes);

private:
    void onReadable();
    void onWritable();

    int m_master = -1;
    int m_slaveKeepAlive = -1;
    QString m_path;
    QString m_error;
    QByteArray m_outgoing;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
};

} // namespace brennholt::sim
