#pragma once

// The program's one way to a serial port: lists the ports that open, opens one with a rate,
// stop bits and parity, writes frames, and gathers the bytes that come back into frames. A frame
// has ended when the line has been silent for more than 100 ms; OnComm then reports it and
// GetData takes its bytes. The object knows nothing of Modbus. Several objects may share one
// library: each reaches it through a handle of its own, so that one object's close never closes
// a port that another object holds.

#include "Codec.h"
#include "Event.h"
#include "LibraryHandle.h"
#include "SerialLibrary.h"
#include "Timer.h"

#include <cstdint>
#include <vector>

class cComm
{
public:
    // Result codes of OpenComm.
    enum OpenResult { Opened = 0, OpenFailed = 1, AlreadyOpen = 2, RateNotInTable = 3 };

    static constexpr int ReadChunk = 1024;
    static constexpr int GatherCapacity = 20480;
    static constexpr int PollInterval = 50;
    // Silence in milliseconds after which a frame has ended.
    static constexpr int FrameGapMs = 100;
    // The rate code before the first OpenComm: 9600 bit/s.
    static constexpr std::int16_t InitialBaudCode = 12;

    // library and clock must outlive the object.
    cComm(SerialLibrary &library, tkv::Clock &clock);
    // Stops the poll, closes the port that the object holds (a close that reaches the library
    // only when it opened the port) and frees the buffers.
    ~cComm();
    cComm(const cComm &) = delete;
    cComm &operator=(const cComm &) = delete;

    // Binds the owner's timer as the poll: disabled, interval 50 ms. Call once, before any
    // OpenComm. The timer must outlive the object.
    void InitObject(tkv::Timer &oFrmTimer);

    // Sizes outComPortList to 100 entries; the first n (the result) are the port numbers 1 to
    // 100 that the library opened, ascending, the rest 0. Call only while no port is open.
    std::int32_t GetComPortList(std::vector<std::int32_t> &outComPortList);

    // StopBit: 0 one, 1 two; Parity: 0 none, 1 odd, 2 even (other values keep the previous
    // setting). Returns an OpenResult: 0 open and polled; 1 the library could not open or set
    // up the port (closed again, poll stopped); 2 a port is already open (nothing changed);
    // 3 the rate is not in the rate table (nothing opened, poll left as it was).
    std::int32_t OpenComm(std::int32_t ComPort, std::int32_t Baudrate, std::int32_t StopBit,
                          std::int32_t Parity);

    // Closes the port. The poll goes on, so a frame being gathered still ends with OnComm.
    void CloseComm();

    // Writes every byte of the frame under a longer write time-out (512 ms from 1000 bit/s up)
    // and restores the port's own afterwards, then raises OnSend. Call only while PortOpen.
    void SendData(const ByteArray &arrData);

    // The bytes gathered since the last call, in arrival order; empties the gathering buffer.
    // With nothing gathered: one element, the byte left at position 0 of the buffer.
    ByteArray GetData();

    std::int32_t DataLen() const { return m_DataLen; }
    bool PortOpen() const { return m_PortOpen; }

    // A frame has ended: bytes were gathered and then more than 100 ms passed without any.
    tkv::Event<> OnComm;
    // After each SendData, with the frame passed to it, whether the write succeeded or not.
    tkv::Event<const ByteArray &> OnSend;

    // Settings last given by OpenComm, for tests and diagnostics.
    std::int32_t Port() const { return m_Port; }
    std::int16_t BaudCode() const { return m_BaudCode; }
    // Bytes that arrived while the gathering buffer was full and were dropped; reset by GetData.
    std::int64_t DroppedBytes() const { return m_dropped; }
    // True when the library says that ComPort's rate, parity and stop bits are those of its far
    // end (a raw network port): OpenComm's settings are then taken and change nothing.
    bool LineSettingsFixed(std::int32_t ComPort) { return m_library.lineSettingsFixed(ComPort); }

private:
    bool ApplySettings();
    void Poll();
    int lineModeWord() const;
    int flowControlWord() const;

    // The object's own handle on the library: its closes reach the library only for the port
    // numbers that it opened itself.
    LibraryHandle m_library;
    tkv::Clock &m_clock;

    std::vector<std::uint8_t> m_ReadBuf;
    std::uint32_t m_LastRxTick = 0;
    bool m_RxIdle = true;
    std::int32_t m_FrameGap = FrameGapMs;
    std::vector<std::uint8_t> m_RxBuf;
    std::int32_t m_DataLen = 0;
    bool m_PortOpen = false;
    std::int32_t m_Port = 1;
    std::int16_t m_BaudCode = InitialBaudCode;
    std::int16_t m_ParityCode = SerialMode::ParityNone;
    std::int16_t m_DataBitsCode = SerialMode::Bits8;
    std::int16_t m_StopBitsCode = SerialMode::Stop1;
    std::int16_t m_HwFlow = 0;
    std::int16_t m_SwFlow = 0;
    std::int16_t m_DtrOn = 1;
    std::int16_t m_RtsOn = 1;
    tkv::Timer *m_oTimer = nullptr;
    tkv::Connection m_timerConnection;
    std::int64_t m_dropped = 0;
};
