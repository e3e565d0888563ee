#pragma once

// The machinery between the window's request buttons and the port object: a command text goes
// out as a frame with its CRC (low byte first) and is logged; when the port object reports a
// frame end the reply timer starts again, and at its tick the gathered bytes are taken, dropped
// silently unless their CRC holds, decoded by the pending request kind and logged.
//
// One request is tracked at a time and nothing waits for a reply: whatever arrives later is
// decoded by the kind pending when it is taken. Two replies that end within one frame gap plus
// one timer interval of each other are taken together and fail the CRC check together.

#include "Codec.h"
#include "Event.h"
#include "Services.h"
#include "Timer.h"
#include "cComm.h"

#include <QString>

#include <cstdint>
#include <functional>

class RequestCycle
{
public:
    // Called with an accepted reply while ReqKind names a decoding (not TakesNoReplies or
    // LogOnly only: the callee decides what a kind decodes). Must not throw.
    using Decoder = std::function<void(std::int32_t reqKind, const ByteArray &reply)>;
    // Writes one log line; the line break is the callee's.
    using Monitor = std::function<void(const QString &line)>;

    // Listens to oComm's frame ends and Timer1's ticks from now on; attach it before any other
    // listener of Timer1 (a scan engine borrows the timer later and must hear each tick after
    // the window). ReqKind and AllowMonitor are the window's members; everything passed must
    // outlive the cycle.
    RequestCycle(cComm &oComm, tkv::Timer &Timer1, tkv::MessageBox &messageBox,
                 std::int32_t &ReqKind, const bool &AllowMonitor, Decoder decoder,
                 Monitor appendMonitor);
    RequestCycle(const RequestCycle &) = delete;
    RequestCycle &operator=(const RequestCycle &) = delete;

    // Frames text (a command text: hex bytes separated by single spaces) with its CRC and writes
    // it when the port is open, logging "发送: " and the frame; with the port closed shows
    // "串口未打开!" and neither writes nor logs.
    void SendCommand(const QString &text);

    // The window's handler of oComm's frame end: restarts Timer1 from zero unless a scan owns
    // the replies (ReqKind TakesNoReplies).
    void oComm_OnComm();
    // The window's handler of Timer1's tick: always disables Timer1 first, then takes the reply
    // unless a scan owns the replies.
    void Timer1_Timer();
    // Takes the gathered bytes; with fewer than 3 or a wrong CRC they leave no trace, otherwise
    // they are decoded by ReqKind and logged as "接收: " with the bytes, whatever the decoding met.
    void ParseReply();

    // Raised at the end of each tick of Timer1 that took the gathered bytes (any tick while no
    // scan owns the replies), whatever they held; after their decoding and log line.
    tkv::Event<> ReplyTaken;

    // The request frame of a command text: its bytes and their CRC-16/MODBUS, low byte first.
    static ByteArray requestFrame(const QString &text);

private:
    cComm &m_oComm;
    tkv::Timer &m_Timer1;
    tkv::MessageBox &m_messageBox;
    std::int32_t &m_ReqKind;
    const bool &m_AllowMonitor;
    Decoder m_decoder;
    Monitor m_appendMonitor;
    tkv::Connection m_commConnection;
    tkv::Connection m_timerConnection;
};
