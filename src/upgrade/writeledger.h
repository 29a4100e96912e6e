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
// waiting belongs to nobody and confirms nothing.
class WriteLedger {
public:
    // What confirmed nothing: a status other than success, or an answer that is no status at all.
    struct Refusal {
        enum class Kind { Status, Malformed };
        Kind kind = Kind::Status;
        int status = 0; // Status: the controller's
    };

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
    // The first answer that confirmed nothing, if any.
    std::optional<Refusal> refusal() const { return m_refusal; }

    // The answer of the write to address is judged by its own check (the
    // marker's), not taken for a refusal.
    void judgedElsewhere(int address) { m_ownCheckAddress = address; }
    // Answers still owed are given up: one that comes later belongs to nobody.
    void forgetOwed();

private:
    std::optional<int> m_unacknowledged; // the write sent last, until the controller takes it
    QList<int> m_owed;
    // Queued answers, by the write each belongs to; nullopt: to none.
    QList<std::optional<int>> m_arrivals;
    std::optional<Refusal> m_refusal;
    std::optional<int> m_ownCheckAddress; // the write whose answer its own check judges
};

} // namespace brennholt
