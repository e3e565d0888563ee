#pragma once

// The scan: tries serial ports 1 to 16 at the trial baud rates for a device that answers a probe
// frame. One trial is one port at one rate: close, open at the rate with one stop bit and no
// parity, send the probe, wait for a frame end or a time-out. The engine borrows the owner's
// port object and timer and never destroys them; it is driven by the timer's ticks and the port
// object's OnComm.
//
// Order within a tick, which listeners may rely on:
// - a time-out re-arms the timer (10 ms) and sets NextTrial before EndDetect(port, rate, false);
// - a failed open raises EndDetect(port, rate, false) before the re-arming;
// - a reply raises RecvData and then EndDetect(port, rate, true) before isContinue is looked at;
// - AllOK is the last thing a tick does.
// A listener may destroy the engine from within any of its events (and from within anything
// that runs while the engine lets pending events run): the tick then stops at once and touches
// nothing of the engine afterwards.

#include "Clock.h"
#include "Codec.h"
#include "Event.h"
#include "Timer.h"
#include "cComm.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class cAutoComm
{
public:
    enum Mode { Idle = 0, NextTrial = 1, AwaitReply = 2, ReplyArrived = 3 };

    static constexpr int FirstPort = 1;
    static constexpr int LastPort = 16;
    // InitComm's interval, so the first trial of a fresh binding starts this long after
    // StartAutoDetect.
    static constexpr int FirstTrialDelayMs = 300;
    // From the end of one trial to the start of the next.
    static constexpr int TrialGapMs = 10;
    // From the last frame end reported during a trial to the tick that takes the reply.
    static constexpr int ReplySettleMs = 300;
    // Floor of the transmission part of the reply wait.
    static constexpr int ShortestTransmissionWaitMs = 100;
    // The port object's silence that ends a frame, and its poll period.
    static constexpr int PortFrameGapMs = cComm::FrameGapMs;
    static constexpr int PortPollMs = cComm::PollInterval;

    // clock lets pending events run within a trial; it must outlive the engine.
    explicit cAutoComm(tkv::Clock &clock);
    // Stops listening to the lent objects; does nothing else to them.
    ~cAutoComm();
    cAutoComm(const cAutoComm &) = delete;
    cAutoComm &operator=(const cAutoComm &) = delete;

    // Binds the engine to the lent port object and timer (both must outlive the binding) and
    // keeps a copy of the probe; closes the port, disables the timer at 300 ms, resets to Idle
    // (port 0, no rate). Binding again replaces the earlier binding.
    void InitComm(cComm &oFrmComm, tkv::Timer &oFrmTimer, const ByteArray &arrSendBuff);
    // Starts a scan from port 1: the first trial comes after the interval that the timer has now
    // (300 ms after a fresh InitComm). Does nothing but reset the state while unbound.
    void StartAutoDetect();

    // The codec's operations, offered by the engine to its listener.
    bool CheckCRC(const ByteArray &Data, std::int16_t Nums) const;
    void GetCRC(const ByteArray &Data, std::int16_t Nums, std::uint8_t &crcL,
                std::uint8_t &crcH) const;
    std::string GetHEXString(const ByteArray &bData) const;
    ByteArray GetByteArrForHexString(const std::string &inHexString,
                                     const std::string &Delimiter) const;

    // The current port: 0 before the first trial, 17 after the scan ran past port 16.
    std::int32_t ComPort() const { return m_CurPort; }
    // The rate of the current or last trial of the current port; 0 when no trial is current
    // (before the first rate of a scan, and after a scan that ran past port 16). After a trial
    // whose port did not open at all, the last rate of the list until the next trial starts,
    // as that is how the rest of the port's rates are skipped. For the single trial of a port
    // whose line settings are fixed, the rate of that trial.
    std::int32_t Baudrate() const;

    // How long a trial at baudRate waits, from the moment the probe of probeBytes bytes has been
    // written, for the port object to report a frame end; at most the timer's largest interval.
    static int ReplyWait(std::size_t probeBytes, int baudRate);

    // At the reply tick, after the port is closed, with the bytes the port object gathered; set
    // isContinue to true to go on with the next rate of the same port. A reply tick without a
    // current trial (a frame end before the first trial or after a scan that ran past port 16)
    // is reported too, with the port ComPort() gives and rate 0; going on then starts from
    // port 1 when no trial was made yet, and ends the scan at once after port 16.
    tkv::Event<ByteArray &, bool &> RecvData;
    // At the start of a trial, before the port is opened.
    tkv::Event<std::int32_t /*CurCommPort*/, std::int32_t /*CurBaudrate*/> StartDetect;
    // When a trial ends: isOK true for a reply, false for a time-out or a port that did not open
    // at the rate.
    tkv::Event<std::int32_t /*CurCommPort*/, std::int32_t /*CurBaudrate*/, bool /*isOK*/> EndDetect;
    // The scan has ended. The last thing the engine does in its tick: a listener may destroy the
    // engine from within it.
    tkv::Event<> AllOK;

    // For tests.
    Mode mode() const { return Mode(m_Mode); }
    const std::vector<std::int32_t> &baudList() const { return m_BaudList; }

private:
    void OnTick();
    void OnComm();
    // The three kinds of tick; each returns at once when a listener destroyed the engine.
    void StartNextTrial();
    void TimeOut();
    void TakeReply();
    // Lets pending events run; false when the engine was destroyed meanwhile.
    bool LetEventsRun();
    void Rearm(int intervalMs);

    tkv::Clock &m_clock;
    std::int32_t m_Mode = Idle;
    std::vector<std::int32_t> m_BaudList;
    std::int32_t m_CurPort = 0;
    std::int32_t m_BaudIndex = -1;
    // The rate of the current trial on a port whose line settings are fixed; 0 otherwise.
    std::int32_t m_FixedRate = 0;
    // The port object's rate when InitComm bound it: the rate of those trials.
    std::int32_t m_LentRate = 0;
    ByteArray m_ProbeFrame;
    ByteArray m_ReplyData;
    bool m_ContinueFlag = false;
    cComm *m_oComm = nullptr;
    tkv::Timer *m_oTimer = nullptr;
    tkv::Connection m_commConnection;
    tkv::Connection m_sendConnection;
    tkv::Connection m_timerConnection;
    // True while the engine lets pending events run inside its own tick.
    bool m_inEvents = false;
    // Cleared by the destructor; a tick holds a copy to learn that a listener destroyed the
    // engine under it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
