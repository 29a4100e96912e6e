#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

namespace brennholt {

// The accounting of an install's writes against their answers, without I/O.
// A write answer carries no address. The controller carries out the frames
// it acknowledged, one after the other, and answers each once; so every
// answer belongs to the oldest acknowledged write that has no answer yet.
// Attributed so, an answer confirms only its own chunk: a late one is passed
// over by another chunk's wait, and one that refuses fails the install
// whenever it comes. An answer that arrives with no acknowledged write
// waiting belongs to nobody (-1) and confirms nothing.
class WriteLedger {
public:
    // Fed from the wire, in the order things happen there.
    void sent(const QByteArray &frame); // every request frame written, whole
    void acknowledged();                // ACK: the last frame was taken
    void refusedFrame();                // NAK: not taken, so no answer will come
    // Every queued response body (TYPE, FUNC, payload, CHK); others than a
    // write answer are ignored.
    void queued(const QByteArray &body);

    // Whether the next queued write answer is the one of the write to
    // address. Asked once per answer, in queue order.
    bool belongsTo(int address);
    // Acknowledged writes whose answer has not come, oldest first.
    const QList<int> &owed() const { return m_owed; }
    // The first status that confirmed nothing (-1: malformed), if any.
    std::optional<int> refusal() const { return m_refusal; }

    // The answer of the write to address is judged by its own check (the
    // marker's), not taken for a refusal.
    void judgedElsewhere(int address) { m_ownCheckAddress = address; }
    // Answers still owed are given up: one that comes later belongs to nobody.
    void forgetOwed();

private:
    std::optional<int> m_unacknowledged; // the write sent last, until the controller takes it
    QList<int> m_owed;
    QList<int> m_arrivals;               // queued answers, by the write each belongs to (-1: none)
    std::optional<int> m_refusal;
    int m_ownCheckAddress = -2;
};

} // namespace brennholt
