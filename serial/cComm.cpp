#include "cComm.h"

#include "Global.h"

#include <algorithm>

namespace {

// Milliseconds per bit at the port's rate, as the write time-outs are derived from it. A rate
// the library cannot report (0 or less) counts as fast, so the time-outs take their floors.
double msPerBit(int baud)
{
    return baud > 0 ? 1000.0 / double(baud) : 0.0;
}

} // namespace

cComm::cComm(SerialLibrary &library, tkv::Clock &clock)
    : m_library(library)
    , m_clock(clock)
    , m_ReadBuf(ReadChunk, 0)
    , m_RxBuf(GatherCapacity, 0)
{
    Global::InitCommTables();
}

cComm::~cComm()
{
    if (m_oTimer)
        m_oTimer->setEnabled(false);
    m_timerConnection.disconnect();
    CloseComm();
}

void cComm::InitObject(tkv::Timer &oFrmTimer)
{
    oFrmTimer.setEnabled(false);
    oFrmTimer.setInterval(PollInterval);
    m_oTimer = &oFrmTimer;
    m_timerConnection = oFrmTimer.Tick.connect([this] { Poll(); });
}

std::int32_t cComm::GetComPortList(std::vector<std::int32_t> &outComPortList)
{
    outComPortList.assign(100, 0);
    std::int32_t n = 0;
    for (int j = 1; j <= 100; ++j) {
        if (m_library.sio_open(j) == 0)
            outComPortList[std::size_t(n++)] = j;
        m_library.sio_close(j);
    }
    return n;
}

int cComm::lineModeWord() const
{
    return m_ParityCode | m_DataBitsCode | m_StopBitsCode;
}

int cComm::flowControlWord() const
{
    return (m_HwFlow == 1 ? SerialFlow::Hardware : 0) | (m_SwFlow == 1 ? SerialFlow::Software : 0);
}

std::int32_t cComm::OpenComm(std::int32_t ComPort, std::int32_t Baudrate, std::int32_t StopBit,
                             std::int32_t Parity)
{
    if (m_PortOpen)
        return AlreadyOpen;
    m_Port = ComPort;
    m_BaudCode = static_cast<std::int16_t>(Global::GetBaudCode(Baudrate));
    if (StopBit == 0)
        m_StopBitsCode = SerialMode::Stop1;
    else if (StopBit == 1)
        m_StopBitsCode = SerialMode::Stop2;
    if (Parity == 0)
        m_ParityCode = SerialMode::ParityNone;
    else if (Parity == 1)
        m_ParityCode = SerialMode::ParityOdd;
    else if (Parity == 2)
        m_ParityCode = SerialMode::ParityEven;
    if (m_BaudCode == -1)
        return RateNotInTable;
    if (m_oTimer)
        m_oTimer->setEnabled(false);
    if (m_library.sio_open(m_Port) != 0) {
        m_library.sio_close(m_Port);
        return OpenFailed;
    }
    if (!ApplySettings()) {
        m_library.sio_close(m_Port);
        return OpenFailed;
    }
    m_PortOpen = true;
    if (m_oTimer)
        m_oTimer->setEnabled(true);
    return Opened;
}

bool cComm::ApplySettings()
{
    if (m_library.sio_ioctl(m_Port, m_BaudCode, lineModeWord()) != 0)
        return false;
    if (m_library.sio_flowctrl(m_Port, flowControlWord()) != 0)
        return false;
    if (m_library.sio_DTR(m_Port, m_DtrOn) != 0)
        return false;
    if (m_HwFlow == 0 && m_library.sio_RTS(m_Port, m_RtsOn) != 0)
        return false;
    // Three character times' worth of milliseconds per bit, at least 100 ms: 100 ms at every
    // rate of the table.
    long d = long(roundHalfEven(msPerBit(m_library.sio_getbaud(m_Port))));
    if (d < 1)
        d = 1;
    d *= 3;
    if (d < 100)
        d = 100;
    m_library.sio_SetWriteTimeouts(m_Port, int(d));
    return true;
}

void cComm::CloseComm()
{
    m_library.sio_close(m_Port);
    m_PortOpen = false;
}

void cComm::SendData(const ByteArray &arrData)
{
    int saved = 0;
    m_library.sio_GetWriteTimeouts(m_Port, saved);
    // Twice the time of 256 bits, in ms, with at least 1 ms a bit: 512 ms from 1000 bit/s up,
    // longer below (1707 ms at 300 bit/s), so a whole frame always fits before the time-out.
    double t = msPerBit(m_library.sio_getbaud(m_Port));
    if (t < 1)
        t = 1;
    m_library.sio_SetWriteTimeouts(m_Port, int(roundHalfEven(t * 256 * 2)));
    m_library.sio_write(m_Port, arrData.data(), int(arrData.size()));
    m_library.sio_SetWriteTimeouts(m_Port, saved);
    OnSend.raise(arrData);
}

ByteArray cComm::GetData()
{
    ByteArray copy;
    if (m_DataLen == 0)
        copy.assign(1, m_RxBuf[0]);
    else
        copy.assign(m_RxBuf.begin(), m_RxBuf.begin() + m_DataLen);
    m_DataLen = 0;
    m_dropped = 0;
    return copy;
}

void cComm::Poll()
{
    int n = m_library.sio_read(m_Port, m_ReadBuf.data(), ReadChunk);
    if (n > 0) {
        n = std::min(n, ReadChunk);
        // A full gathering buffer keeps its first bytes: what arrives beyond them is dropped
        // until the next GetData, so the buffer is never overrun.
        const int room = GatherCapacity - m_DataLen;
        const int kept = std::min(n, room);
        std::copy_n(m_ReadBuf.begin(), kept, m_RxBuf.begin() + m_DataLen);
        m_DataLen += kept;
        m_dropped += n - kept;
        m_RxIdle = false;
        m_LastRxTick = m_clock.tickCount();
    }
    if (!m_RxIdle
        && std::uint32_t(m_clock.tickCount() - m_LastRxTick) > std::uint32_t(m_FrameGap)) {
        m_RxIdle = true;
        OnComm.raise();
    }
}
