/*
 * Collects the link's bytes and cuts them into units at m_pos, the read mark. next takes one unit
 * a call, and an incomplete frame holds back all bytes behind it until more are fed or
 * abandonPartialFrame moves the mark. Bytes already read stay in the buffer until a later feed
 * compacts it.
 */
#include "assembler.h"

#include "frame.h"

namespace brennholt {

void FrameAssembler::feed(const QByteArray &bytes)
{
    compact();
    m_buffer.append(bytes);
}

std::optional<LinkUnit> FrameAssembler::next()
{
    if (m_pos >= m_buffer.size())
        return std::nullopt;
    const auto lead = static_cast<quint8>(m_buffer[m_pos]);
    switch (lead) {
    case SOF: {
        if (m_buffer.size() - m_pos < 2)
            return std::nullopt;
        // LEN counts the bytes after itself: a LEN of 3 makes a frame of 5.
        const int len = static_cast<quint8>(m_buffer[m_pos + 1]);
        if (m_buffer.size() - m_pos < 2 + len)
            return std::nullopt;
        LinkUnit unit{LinkUnit::Kind::Frame, m_buffer.mid(m_pos, 2 + len)};
        m_pos += 2 + len;
        // The mark has already moved, so a bad frame is used up whole.
        if (CalcChecksum(unit.frame) != 0)
            unit.kind = LinkUnit::Kind::BadChecksum;
        return unit;
    }
    case ACK:
        ++m_pos;
        return LinkUnit{LinkUnit::Kind::Ack, {}};
    case NAK:
        ++m_pos;
        return LinkUnit{LinkUnit::Kind::Nak, {}};
    case CAN:
        ++m_pos;
        return LinkUnit{LinkUnit::Kind::Can, {}};
    default:
        ++m_pos;
        return LinkUnit{LinkUnit::Kind::Unexpected, {}, lead};
    }
}

bool FrameAssembler::hasPartialFrame() const
{
    if (m_pos >= m_buffer.size() || static_cast<quint8>(m_buffer[m_pos]) != SOF)
        return false;
    if (m_buffer.size() - m_pos < 2)
        return true;
    return m_buffer.size() - m_pos < 2 + static_cast<quint8>(m_buffer[m_pos + 1]);
}

FrameAssembler::Abandoned FrameAssembler::abandonPartialFrame()
{
    if (!hasPartialFrame())
        return Abandoned::Nothing;
    if (m_buffer.size() - m_pos < 2) {
        m_pos += 1;
        return Abandoned::MissingLength;
    }
    m_pos += 2;
    return Abandoned::ShortBody;
}

void FrameAssembler::clear()
{
    // Unread bytes count as taken too, so streamPosition never runs backwards.
    m_consumed += m_buffer.size();
    m_buffer.clear();
    m_pos = 0;
}

void FrameAssembler::compact()
{
    if (m_pos == 0)
        return;
    m_consumed += m_pos;
    if (m_pos >= m_buffer.size()) {
        m_buffer.clear();
    } else if (m_pos > 4096) {
        m_buffer.remove(0, m_pos);
    } else {
        // Nothing was removed and m_pos stays, so streamPosition would count these bytes twice.
        m_consumed -= m_pos;
        return;
    }
    m_pos = 0;
}

} // namespace brennholt
