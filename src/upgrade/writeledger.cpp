/*
 * Matches write answers, which carry no address, to the writes that caused them by order alone. An
 * address waits in the unacknowledged slot until the ACK moves it to the owed queue; its answer
 * moves it on to the arrivals queue, which belongsTo empties from the front.
 */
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
    const int address = m_owed.isEmpty() ? -1 : m_owed.takeFirst();
    m_arrivals.append(address);
    if (address == m_ownCheckAddress)
        return;
    // TYPE, FUNC, status, CHK; anything else confirms nothing either.
    const int status = body.size() == 4 ? quint8(body[2]) : -1;
    // The first refusal is kept; a later one does not overwrite it.
    if (status != ExtWriteOk && !m_refusal)
        m_refusal = status;
}

bool WriteLedger::belongsTo(int address)
{
    return !m_arrivals.isEmpty() && m_arrivals.takeFirst() == address;
}

void WriteLedger::forgetOwed()
{
    // A refusal already seen stays on record; only the addresses still waiting are dropped.
    m_owed.clear();
    m_arrivals.clear();
}

} // namespace brennholt
