#include "cAutoComm.h"

#include "Catalogue.h"
#include "Global.h"

#include <climits>

cAutoComm::cAutoComm(tkv::Clock &clock)
    : m_clock(clock)
    , m_BaudList(tkv::catalogue::scanTrialRates().begin(), tkv::catalogue::scanTrialRates().end())
{ }

cAutoComm::~cAutoComm()
{
    *m_alive = false;
    m_commConnection.disconnect();
    m_sendConnection.disconnect();
    m_timerConnection.disconnect();
}

void cAutoComm::InitComm(cComm &oFrmComm, tkv::Timer &oFrmTimer, const ByteArray &arrSendBuff)
{
    // The owner's current rate, before the trials change the port object's (its initial rate
    // when the owner never gave one it could open).
    m_LentRate = Global::BaudRateOfCode(oFrmComm.BaudCode());
    if (m_LentRate <= 0)
        m_LentRate = Global::BaudRateOfCode(cComm::InitialBaudCode);
    oFrmComm.CloseComm();
    oFrmTimer.setEnabled(false);
    oFrmTimer.setInterval(FirstTrialDelayMs);
    m_oComm = &oFrmComm;
    m_oTimer = &oFrmTimer;
    // Attached after the owner's own listeners, so each tick reaches the owner first and the
    // engine's re-arming is the last word of the tick.
    m_commConnection = oFrmComm.OnComm.connect([this] { OnComm(); });
    // The engine has nothing to do when a frame has been sent.
    m_sendConnection = oFrmComm.OnSend.connect([](const ByteArray &) {});
    m_timerConnection = oFrmTimer.Tick.connect([this] { OnTick(); });
    m_ProbeFrame = arrSendBuff;
    m_Mode = Idle;
    m_CurPort = 0;
    m_BaudIndex = -1;
    m_FixedRate = 0;
}

void cAutoComm::StartAutoDetect()
{
    m_Mode = NextTrial;
    m_CurPort = 0;
    m_BaudIndex = -1;
    m_FixedRate = 0;
    if (m_oTimer)
        m_oTimer->setEnabled(true);
}

bool cAutoComm::CheckCRC(const ByteArray &Data, std::int16_t Nums) const
{
    return ::CheckCRC(Data, Nums);
}

void cAutoComm::GetCRC(const ByteArray &Data, std::int16_t Nums, std::uint8_t &crcL,
                       std::uint8_t &crcH) const
{
    ::GetCRC(Data, Nums, crcL, crcH);
}

std::string cAutoComm::GetHEXString(const ByteArray &bData) const
{
    return ::GetHEXString(bData);
}

ByteArray cAutoComm::GetByteArrForHexString(const std::string &inHexString,
                                            const std::string &Delimiter) const
{
    return ::GetByteArrForHexString(inHexString, Delimiter);
}

std::int32_t cAutoComm::Baudrate() const
{
    if (m_CurPort < FirstPort || m_CurPort > LastPort)
        return 0;
    if (m_FixedRate > 0)
        return m_FixedRate;
    if (m_BaudIndex < 0 || std::size_t(m_BaudIndex) >= m_BaudList.size())
        return 0;
    return m_BaudList[std::size_t(m_BaudIndex)];
}

// The wait has three parts, in milliseconds:
// - transmission: probeBytes x 10 bit times (start, 8 data, stop) / baudRate x 4.5 x 1000,
//   in double precision in that order, rounded half to even, at least 100. The factor 4.5
//   leaves room for the probe itself, the device's turnaround and a reply of a few times the
//   probe's length.
// - the port object's frame gap: it reports a frame only after more than 100 ms of silence
//   following the last byte, so even an instant reply is reported that much later.
// - two poll periods (2 x 50): the last bytes are read only at the next poll, and the silence
//   is noticed only at a poll, up to one period after it has lasted 100 ms.
// With the 8-byte probe: 1400 ms at 300 baud, 800 at 600, 500 at 1200, 350 at 2400, 300 from
// 4800 up. At 300 baud a module's 15-byte reply to the 8-byte probe ends about 267 (the probe on
// the wire) + 117 (3.5 characters of silence) + turnaround + 500 (the reply) ms after the write,
// and its frame end is seen at most about 200 ms after that: near 1100, inside 1400.
int cAutoComm::ReplyWait(std::size_t probeBytes, int baudRate)
{
    constexpr int allowance = PortFrameGapMs + 2 * PortPollMs;
    constexpr double largest = double(INT_MAX - allowance);
    double transmission
        = baudRate > 0 ? double(probeBytes) * 10.0 / double(baudRate) * 4.5 * 1000.0 : largest;
    if (!(transmission < largest))
        transmission = largest;
    int ms = int(roundHalfEven(transmission));
    if (ms < ShortestTransmissionWaitMs)
        ms = ShortestTransmissionWaitMs;
    return ms + allowance;
}

void cAutoComm::OnComm()
{
    if (!m_oTimer)
        return;
    // Disabling first makes the enable restart the settle time, so the reply tick comes that long
    // after the last frame end.
    m_oTimer->setEnabled(false);
    m_oTimer->setInterval(ReplySettleMs);
    m_oTimer->setEnabled(true);
    m_Mode = ReplyArrived;
}

void cAutoComm::Rearm(int intervalMs)
{
    m_oTimer->setInterval(intervalMs);
    m_oTimer->setEnabled(true);
}

bool cAutoComm::LetEventsRun()
{
    const std::shared_ptr<bool> alive = m_alive;
    m_inEvents = true;
    m_clock.processEvents();
    if (!*alive)
        return false;
    m_inEvents = false;
    return true;
}

void cAutoComm::OnTick()
{
    // A frame end that arrives while the trial lets events run re-enables the timer; should that
    // tick come before the trial tick has ended, the trial tick's own re-arming overrides it.
    if (!m_oTimer || !m_oComm || m_inEvents)
        return;
    m_oTimer->setEnabled(false);
    switch (m_Mode) {
    case NextTrial:
        StartNextTrial();
        break;
    case AwaitReply:
        TimeOut();
        break;
    case ReplyArrived:
        TakeReply();
        break;
    default:
        break;
    }
}

void cAutoComm::StartNextTrial()
{
    const std::shared_ptr<bool> alive = m_alive;
    const std::int32_t lastIndex = std::int32_t(m_BaudList.size()) - 1;
    // Past port 16 (a reply tick after the scan ended, whose listener went on) there is nothing
    // left to try.
    if (m_CurPort > LastPort) {
        AllOK.raise();
        return;
    }
    if (m_BaudIndex >= lastIndex || m_CurPort == 0) {
        m_BaudIndex = -1;
        ++m_CurPort;
        if (m_CurPort > LastPort) {
            AllOK.raise();
            return;
        }
    }
    ++m_BaudIndex;
    const std::int32_t port = m_CurPort;
    std::int32_t rate = m_BaudList[std::size_t(m_BaudIndex)];
    m_FixedRate = 0;
    if (m_BaudIndex == 0 && m_oComm->LineSettingsFixed(port)) {
        // Every rate would be taken and the module "found" at the first one: one trial at the
        // rate the port object had when it was lent, then the next port.
        rate = m_LentRate;
        m_FixedRate = rate;
        m_BaudIndex = lastIndex;
    }

    StartDetect.raise(port, rate);
    if (!*alive)
        return;
    m_oComm->CloseComm();
    if (!LetEventsRun())
        return;
    const std::int32_t result = m_oComm->OpenComm(port, rate, 0, 0);
    if (m_oComm->PortOpen()) {
        m_oComm->SendData(m_ProbeFrame);
        if (!*alive || !LetEventsRun())
            return;
        // Overrides a frame end reported while events ran: its bytes are taken by a later reply
        // tick or dropped with the port's next trials.
        m_Mode = AwaitReply;
        Rearm(ReplyWait(m_ProbeFrame.size(), rate));
        return;
    }
    EndDetect.raise(port, rate, false);
    if (!*alive)
        return;
    // A rate that the port object refuses (56000 is not in its rate table) costs only its own
    // trial, so the faster rates after it are still tried. A port that does not open at all
    // skips its remaining rates.
    if (result != cComm::RateNotInTable)
        m_BaudIndex = lastIndex;
    Rearm(TrialGapMs);
    m_Mode = NextTrial;
}

void cAutoComm::TimeOut()
{
    const std::int32_t port = m_CurPort;
    const std::int32_t rate = Baudrate();
    m_oComm->CloseComm();
    Rearm(TrialGapMs);
    m_Mode = NextTrial;
    EndDetect.raise(port, rate, false);
}

void cAutoComm::TakeReply()
{
    const std::shared_ptr<bool> alive = m_alive;
    const std::int32_t port = m_CurPort;
    const std::int32_t rate = Baudrate();
    m_ReplyData = m_oComm->GetData();
    m_ContinueFlag = false;
    m_oComm->CloseComm();
    RecvData.raise(m_ReplyData, m_ContinueFlag);
    if (!*alive)
        return;
    EndDetect.raise(port, rate, true);
    if (!*alive)
        return;
    if (m_ContinueFlag) {
        Rearm(TrialGapMs);
        m_Mode = NextTrial;
        return;
    }
    AllOK.raise();
}
