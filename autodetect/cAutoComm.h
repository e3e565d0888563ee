#pragma once

// The scan: tries serial ports 1 to 16 at the trial baud rates for a device that answers a probe
// frame. One trial is one port at one rate: close, open at the rate with one stop bit and no
// parity, send the probe, wait for a frame end or a time-out. The engine borrows the owner's
// port object and timer and never destroys them; it is driven by the timer's ticks and the port
// object's OnComm.

#include "Clock.h"
#include "Codec.h"
#include "Event.h"
#include "Timer.h"
#include "cComm.h"

#include <cstdint>
#include <vector>

class cAutoComm
{
public:
    enum Mode { Idle = 0, NextTrial = 1, AwaitReply = 2, ReplyArrived = 3 };

    static constexpr int FirstPort = 1;
    static constexpr int LastPort = 16;

    // clock lets pending events run within a trial; it must outlive the engine.
    explicit cAutoComm(tkv::Clock &clock);
    // Stops listening to the lent objects; does nothing else to them.
    ~cAutoComm();
    cAutoComm(const cAutoComm &) = delete;
    cAutoComm &operator=(const cAutoComm &) = delete;

    // Binds the engine to the lent port object and timer (both must outlive the binding) and
    // keeps a copy of the probe; closes the port, disables the timer at 300 ms, resets to Idle.
    void InitComm(cComm &oFrmComm, tkv::Timer &oFrmTimer, const ByteArray &arrSendBuff);
    // Starts a scan from port 1 at the timer's current interval.
    void StartAutoDetect();

    // The codec's operations, offered by the engine.
    bool CheckCRC(const ByteArray &Data, std::int16_t Nums) const;
    void GetCRC(const ByteArray &Data, std::int16_t Nums, std::uint8_t &crcL,
                std::uint8_t &crcH) const;
    std::string GetHEXString(const ByteArray &bData) const;
    ByteArray GetByteArrForHexString(const std::string &inHexString,
                                     const std::string &Delimiter) const;

    // The current port: 0 before the first trial, 17 after the scan ran past port 16.
    std::int32_t ComPort() const;
    // The rate of the current or last trial; 0 when no trial is current.
    std::int32_t Baudrate() const;

    // How long a trial at baudRate waits for a frame end after the probe was handed over.
    static int ReplyWait(std::size_t probeBytes, int baudRate);

    // At the reply tick, after the port is closed; set isContinue to true to go on scanning.
    tkv::Event<ByteArray &, bool &> RecvData;
    tkv::Event<std::int32_t /*CurCommPort*/, std::int32_t /*CurBaudrate*/> StartDetect;
    tkv::Event<std::int32_t /*CurCommPort*/, std::int32_t /*CurBaudrate*/, bool /*isOK*/> EndDetect;
    // The scan has ended. The last thing the engine does in its tick: a listener may destroy the
    // engine from within it.
    tkv::Event<> AllOK;

    // For tests.
    Mode mode() const { return Mode(m_Mode); }

private:
    void OnTick();
    void OnComm();

    tkv::Clock &m_clock;
    std::int32_t m_Mode = Idle;
    std::vector<std::int32_t> m_BaudList;
    std::int32_t m_CurPort = 0;
    std::int32_t m_BaudIndex = -1;
    ByteArray m_ProbeFrame;
    ByteArray m_ReplyData;
    bool m_ContinueFlag = false;
    cComm *m_oComm = nullptr;
    tkv::Timer *m_oTimer = nullptr;
    tkv::Connection m_commConnection;
    tkv::Connection m_sendConnection;
    tkv::Connection m_timerConnection;
};
