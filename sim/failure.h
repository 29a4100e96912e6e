#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <utility>

namespace brennholt::sim {

// One way for the controller to misbehave, and which requests it hits.
// Text form (command line, test names): "mode[:key=value,...]", for example
// "late:func=0x2E,nth=3,delay=1500" or "status:func=0x2E,sub=1,status=0xFF".
struct Failure {
    enum class Mode {
        NoAnswer,        // ACK, then nothing: the request is not carried out
        LateAnswer,      // carried out at once, answer sent after delay ms
        Nak,             // NAK instead of ACK; not carried out
        Can,             // CAN instead of ACK; the resend is accepted
        BadChecksum,     // answer frames go out with a wrong checksum (resends are intact)
        WrongLength,     // answer payload longer (delta > 0) or shorter by |delta| bytes
        Status,          // the first payload byte of the answer replaced by status
        JunkByte,        // the byte "byte" written between the ACK and the answer
        SplitWrites,     // answer frame in writes of "size" bytes, gap ms apart
        CoalescedWrites, // ACK and every answer frame in one write
        CloseMidFrame,   // half the answer, then the connection closes (TCP) or the line goes quiet (pty)
        ProcessingDelay, // ACK at once, carried out and answered after delay ms; later frames wait
        KeptWrong,       // a memory write (0x2E write) is confirmed, but its first byte is kept inverted
    };

    Mode mode = Mode::NoAnswer;

    // Target. A request matches when its function (and, for 0x2E, its
    // sub-command) fit; of the matching requests it hits the nth one only
    // (nth > 0), every "every"-th one (every > 0), or all of them.
    int function = -1;   // -1: any function
    int subCommand = -1; // -1: any; else the first payload byte (0x2E: 0 open, 1 read, 2 write, 3 close)
    int nth = 0;
    int every = 0;

    // Parameters.
    int delayMs = 1500;  // LateAnswer 1500, ProcessingDelay 50 unless given
    int status = 0x01;
    int delta = 1;
    int byte = 0x00;
    int size = 1;
    int gapMs = 2;

    static QString modeName(Mode mode);
    static QList<Mode> allModes();

    // Throws brennholt::Error naming what is wrong.
    static Failure parse(const QString &text);
    QString toString() const;

    // Whether a request is one of the targets at all, and whether the
    // count-th matching request (counting from 1) is hit.
    bool matches(quint8 function, int subCommand) const;
    bool hits(int count) const;

    bool operator==(const Failure &o) const { return toString() == o.toString(); }
};

// Values and their names in a text form, in order.
template <typename T>
class NameTable {
public:
    NameTable(std::initializer_list<std::pair<T, const char *>> entries) : m_entries(entries) {}
    QString name(T value) const
    {
        for (const auto &e : m_entries)
            if (e.first == value)
                return QString::fromLatin1(e.second);
        return QString();
    }
    QList<T> values() const
    {
        QList<T> list;
        for (const auto &e : m_entries)
            list << e.first;
        return list;
    }
    QStringList names() const
    {
        QStringList list;
        for (const auto &e : m_entries)
            list << QString::fromLatin1(e.second);
        return list;
    }
    T at(int index) const { return m_entries.at(index).first; }

private:
    QList<std::pair<T, const char *>> m_entries;
};

// The text form of the simulator's failure modes, "mode[:key=value,...]",
// split up: the index of the mode in names, and the settings with their keys
// in lower case. Throws brennholt::Error, its message beginning with what.
struct FailureText {
    int mode = 0;
    QList<QPair<QString, QString>> settings;
};
FailureText SplitFailureText(const QString &text, const QString &what, const QStringList &names);

// A setting's number, decimal or 0x hex, from min to max. Throws brennholt::Error.
int FailureNumber(const QString &what, const QString &key, const QString &text, int min, int max);

} // namespace brennholt::sim
