#include "writeledger.h"

#include "link/frame.h"
#include "link/protocol.h"

namespace brennholt {

void WriteLedger::sent(const QByteArray &frame)
{
    m_unacknowledged.reset();
    // The size check covers the address bytes at 4 to 6: a frame 01 0A 00 2B 01 FF FE ... is
    // remembered as 0x01FFFE. Any other request leaves the slot empty, so its ACK adds nothing to
    // the owed queue.
    if (frame.size() > 8 && quint8(frame[3]) == func::NvmExtWriteLongBuffer)
        m_unacknowledged = ReadBe(frame, 4, 3);
}

void WriteLedger::acknowledged()
{
    if (m_unacknowledged)
        m_owed.append(*m_unacknowledged);
    m_unacknowledged.reset();
}

void WriteLedger::refusedFrame()
{
    m_unacknowledged.reset();
}

void WriteLedger::queued(const QByteArray &body)
{
    if (body.size() < 3 || body[0] != char(FrameTypeResponse) || quint8(body[1]) != func::NvmExtWriteLongBuffer)
        return;
    const std::optional<int> address = m_owed.isEmpty() ? std::nullopt : std::optional<int>(m_owed.takeFirst());
    m_arrivals.append(address);
    if (address && address == m_ownCheckAddress)
        return;
    if (m_refusal)
        return;
    // TYPE, FUNC, status, CHK; anything else confirms nothing either.
    if (body.size() != 4)
        m_refusal = Refusal{Refusal::Kind::Malformed, 0};
    else if (quint8(body[2]) != ExtWriteOk)
        m_refusal = Refusal{Refusal::Kind::Status, quint8(body[2])};
}

bool WriteLedger::belongsTo(int address)
{
    return !m_arrivals.isEmpty() && m_arrivals.takeFirst() == std::optional<int>(address);
}

void WriteLedger::forgetOwed()
{
    // A refusal already seen stays on record; only the addresses still waiting are dropped.
    m_owed.clear();
    m_arrivals.clear();
}

} // namespace brennholt
