// The serial library on real pseudo-terminals: the test holds the far (master) end and plays
// the module; the library opens the other end through a link in a temporary folder, as the
// port table of a user with the virtual module has it.

#include "Clock.h"
#include "EventLoop.h"
#include "Global.h"
#include "NamedRow.h"
#include "PseudoTerminal.h"
#include "QtSerialLibrary.h"
#include "SerialLockFiles.h"
#include "TerminalSpeed.h"
#include "Timer.h"
#include "cComm.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

// Deadlines are generous: the tests run under the sanitizers on a loaded machine.
constexpr int Deadline = tkv::test::PatienceMs;

// Runs the event loop, resting 5 ms between checks, until done() or the deadline.
bool spinUntil(const std::function<bool()> &done, int deadlineMs = Deadline)
{
    return tkv::test::waitFor(done, deadlineMs, 5);
}

void spinFor(int ms)
{
    tkv::test::runFor(ms);
}

// The master end of a fresh pseudo-terminal, read without blocking.
class Pty
{
public:
    Pty()
        : m_slave(QString::fromStdString(m_pty.devicePath()))
    {
        if (m_pty.valid())
            fcntl(m_pty.master(), F_SETFL, fcntl(m_pty.master(), F_GETFL) | O_NONBLOCK);
    }

    bool valid() const { return m_pty.valid(); }
    const QString &slavePath() const { return m_slave; }

    void hangUp() { m_pty.hangUp(); }
    // The far end itself, for reading the terminal's settings.
    int masterForTest() const { return m_pty.master(); }

    bool send(const ByteArray &bytes) const
    {
        return ::write(m_pty.master(), bytes.data(), bytes.size()) == ssize_t(bytes.size());
    }

    // What the library wrote, once count bytes have come (or the deadline has passed).
    ByteArray receive(std::size_t count) const
    {
        ByteArray got;
        spinUntil([&] {
            unsigned char buf[256];
            const ssize_t n = ::read(m_pty.master(), buf, sizeof buf);
            if (n > 0)
                got.insert(got.end(), buf, buf + n);
            return got.size() >= count;
        });
        return got;
    }

    // Reads and counts everything that arrives until nothing has come for quietMs.
    std::size_t drain(int quietMs) const
    {
        std::size_t count = 0;
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < quietMs) {
            unsigned char buf[4096];
            const ssize_t n = ::read(m_pty.master(), buf, sizeof buf);
            if (n > 0) {
                count += std::size_t(n);
                quiet.restart();
            } else {
                spinFor(5);
            }
        }
        return count;
    }

private:
    tkv::test::PseudoTerminal m_pty;
    QString m_slave;
};

// A link named like the virtual module's, pointing at a pseudo-terminal; re-pointable.
class PtyLink
{
public:
    PtyLink()
        : m_path(m_dir.filePath("tkv40-sim"))
    { }
    bool pointAt(const Pty &pty)
    {
        QFile::remove(m_path);
        return QFile::link(pty.slavePath(), m_path);
    }
    const QString &path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

PortTable tableWith(int port, const QString &path)
{
    PortTable table;
    table.set(port, path);
    return table;
}

double processCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

const ByteArray readTemperature {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
const ByteArray reply {0x01, 0x03, 0x02, 0x00, 0xFA, 0x38, 0x07};

class PtyPort : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.valid());
        ASSERT_TRUE(link.pointAt(pty));
        library = std::make_unique<QtSerialLibrary>(tableWith(2, link.path()));
        comm = std::make_unique<cComm>(*library, clock);
        comm->InitObject(timer);
        onComm = comm->OnComm.connect([this] { ++frames; });
    }

    tkv::RealClock clock;
    tkv::Timer timer {clock};
    Pty pty;
    PtyLink link;
    std::unique_ptr<QtSerialLibrary> library;
    std::unique_ptr<cComm> comm;
    tkv::Connection onComm;
    int frames = 0;
};

TEST_F(PtyPort, OpensAndAWrittenFrameReachesTheFarEnd)
{
    ASSERT_EQ(comm->OpenComm(2, 9600, 0, 0), cComm::Opened);
    EXPECT_TRUE(comm->PortOpen());
    EXPECT_EQ(library->sio_getbaud(2), 9600);
    int timeout = 0;
    library->sio_GetWriteTimeouts(2, timeout);
    EXPECT_EQ(timeout, 100);

    comm->SendData(readTemperature);
    EXPECT_EQ(pty.receive(readTemperature.size()), readTemperature);
    library->sio_GetWriteTimeouts(2, timeout);
    EXPECT_EQ(timeout, 100) << "the port's own write time-out is back after the write";
}

TEST_F(PtyPort, ReplyInThreeChunksGivesOneFrameInOrder)
{
    ASSERT_EQ(comm->OpenComm(2, 9600, 0, 0), cComm::Opened);
    const ByteArray parts[] = {{0x01, 0x03}, {0x02, 0x00, 0xFA}, {0x38, 0x07}};
    for (int i = 0; i < 3; ++i)
        QTimer::singleShot(20 * i, [&, i] { pty.send(parts[i]); });

    ASSERT_TRUE(spinUntil([&] { return frames > 0; }));
    // Long enough for a second frame end, had the chunks been split into two frames.
    spinFor(400);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(comm->GetData(), reply);
}

TEST_F(PtyPort, BytesSentBeforeTheOpenAreDiscarded)
{
    ASSERT_TRUE(pty.send({0xDE, 0xAD, 0xBE, 0xEF}));
    ASSERT_EQ(comm->OpenComm(2, 9600, 0, 0), cComm::Opened);
    ASSERT_TRUE(pty.send(reply));
    ASSERT_TRUE(spinUntil([&] { return frames > 0; }));
    EXPECT_EQ(comm->GetData(), reply);
}

// The poll reads on its own timer tick; no event loop has to have run for the bytes to be
// there, and the read never waits.
TEST_F(PtyPort, ReadTakesWhatHasArrivedWithoutAnEventLoop)
{
    ASSERT_EQ(library->sio_open(2), 0);
    unsigned char buf[16] = {};
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(library->sio_read(2, buf, sizeof buf), 0);
    EXPECT_LT(t.elapsed(), 50) << "a read with nothing there returns at once";

    ASSERT_TRUE(pty.send(reply));
    ByteArray got;
    t.restart();
    while (got.size() < reply.size() && t.elapsed() < Deadline) {
        const int n = library->sio_read(2, buf, 3);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, 3);
        got.insert(got.end(), buf, buf + n);
    }
    EXPECT_EQ(got, reply);
    library->sio_close(2);
}

// A write that the far end does not take in (it reads nothing, so the terminal's buffers fill)
// returns once its time-out has run out with the count of what got out: once the far end reads
// again, exactly that many bytes arrive, none dropped after being counted and none sent late.
TEST_F(PtyPort, WriteThatCannotFinishEndsAtItsTimeOut)
{
    ASSERT_EQ(library->sio_open(2), 0);
    ASSERT_EQ(library->sio_ioctl(2, 12, 3), 0);
    ASSERT_EQ(library->sio_SetWriteTimeouts(2, 300), 0);
    // Far more than a pseudo-terminal holds.
    const ByteArray flood(std::size_t(4) << 20, 0x55);
    QElapsedTimer t;
    t.start();
    const int written = library->sio_write(2, flood.data(), int(flood.size()));
    const qint64 took = t.elapsed();
    EXPECT_GE(took, 290) << "the write waits for its time-out";
    EXPECT_LT(took, 2000) << "and no longer";
    EXPECT_GE(written, 0);
    EXPECT_LT(written, int(flood.size()));

    EXPECT_EQ(pty.drain(300), std::size_t(written));

    ASSERT_EQ(library->sio_SetWriteTimeouts(2, 100), 0);
    EXPECT_EQ(library->sio_write(2, readTemperature.data(), int(readTemperature.size())),
              int(readTemperature.size()))
        << "the port writes normally afterwards";
    library->sio_close(2);
}

// Closing leaves the device free again while its peer stays: for this library and for others.
TEST_F(PtyPort, CloseAndOpenAgainWhileThePeerStays)
{
    ASSERT_EQ(comm->OpenComm(2, 9600, 0, 0), cComm::Opened);
    comm->CloseComm();
    ASSERT_EQ(comm->OpenComm(2, 19200, 1, 2), cComm::Opened);
    QtSerialLibrary otherLibrary(tableWith(2, link.path()));
    EXPECT_NE(otherLibrary.sio_open(2), 0);
    comm->CloseComm();
    EXPECT_EQ(otherLibrary.sio_open(2), 0) << "a second library gets it once it is closed";
    otherLibrary.sio_close(2);

    ASSERT_EQ(comm->OpenComm(2, 9600, 0, 0), cComm::Opened);
    comm->SendData(readTemperature);
    EXPECT_EQ(pty.receive(readTemperature.size()), readTemperature);
}

// A pseudo-terminal's driver has no RS-485 mode (ENOTTY): refused as not supported, the port
// still open and carrying bytes. A port that is not open is no such question.
TEST_F(PtyPort, RS485ModeIsRefusedAsNotSupportedAndThePortGoesOn)
{
    EXPECT_EQ(library->sio_rs485(2, Rs485Mode {}), QtSerialLibrary::NotOpen);
    ASSERT_EQ(comm->OpenComm(2, 9600, 0, 0), cComm::Opened);
    EXPECT_EQ(library->sio_rs485(2, Rs485Mode {}), QtSerialLibrary::NotSupported);
    Rs485Mode off;
    off.enabled = false;
    EXPECT_EQ(library->sio_rs485(2, off), QtSerialLibrary::NotSupported);
    EXPECT_FALSE(library->hungUp(2));
    comm->SendData(readTemperature);
    EXPECT_EQ(pty.receive(readTemperature.size()), readTemperature);
}

TEST_F(PtyPort, PathThatDoesNotExistGivesOpenFailed)
{
    QtSerialLibrary missing(tableWith(3, link.path() + "-gone"));
    cComm other(missing, clock);
    other.InitObject(timer);
    EXPECT_EQ(other.OpenComm(3, 9600, 0, 0), cComm::OpenFailed);
    EXPECT_FALSE(other.PortOpen());
    EXPECT_NE(missing.sio_open(3), 0);
    EXPECT_NE(missing.sio_open(4), 0) << "a number without a device";
}

struct SecondOpenCase : tkv::test::NamedRow
{
    bool sameLibrary;
    bool throughDevicePath;
};

class PtyPortSecondOpen
    : public PtyPort
    , public testing::WithParamInterface<SecondOpenCase>
{
};

TEST_P(PtyPortSecondOpen, IsRefusedAndTheFirstKeepsWorking)
{
    ASSERT_EQ(comm->OpenComm(2, 9600, 0, 0), cComm::Opened);

    const QString path = GetParam().throughDevicePath ? pty.slavePath() : link.path();
    QtSerialLibrary otherLibrary(tableWith(2, path));
    SerialLibrary &second
        = GetParam().sameLibrary ? static_cast<SerialLibrary &>(*library) : otherLibrary;
    tkv::Timer otherTimer(clock);
    // Kept to the end, so the first object works while the refused one still exists.
    cComm other(second, clock);
    other.InitObject(otherTimer);
    EXPECT_EQ(other.OpenComm(2, 9600, 0, 0), cComm::OpenFailed);
    EXPECT_FALSE(other.PortOpen());

    comm->SendData(readTemperature);
    EXPECT_EQ(pty.receive(readTemperature.size()), readTemperature);
    ASSERT_TRUE(pty.send(reply));
    ASSERT_TRUE(spinUntil([&] { return frames > 0; }));
    EXPECT_EQ(comm->GetData(), reply);
}

const SecondOpenCase secondOpenCases[] = {
    {"SecondPortObjectSameLibrary", true, false},
    {"SecondLibrarySameLink", false, false},
    {"SecondLibraryThroughTheDeviceItself", false, true},
};

INSTANTIATE_TEST_SUITE_P(Exclusive, PtyPortSecondOpen, testing::ValuesIn(secondOpenCases),
                         [](const testing::TestParamInfo<SecondOpenCase> &row) {
                             return std::string(row.param.name);
                         });

struct SecondObjectCase : tkv::test::NamedRow
{
    bool closedBeforeRelease; // the second object's CloseComm before it is released
};

class PtyPortSecondObject
    : public PtyPort
    , public testing::WithParamInterface<SecondObjectCase>
{
};

// Two port objects on one library: the second's open of the number that the first holds is
// refused, and neither its close nor its release closes the first one's port. The first's own
// close then frees the device.
TEST_P(PtyPortSecondObject, ReleasedLeavesTheFirstOnesPortWorking)
{
    ASSERT_EQ(comm->OpenComm(2, 9600, 0, 0), cComm::Opened);
    {
        tkv::Timer otherTimer(clock);
        cComm other(*library, clock);
        other.InitObject(otherTimer);
        ASSERT_EQ(other.OpenComm(2, 9600, 0, 0), cComm::OpenFailed);
        if (GetParam().closedBeforeRelease)
            other.CloseComm();
    }

    EXPECT_TRUE(comm->PortOpen());
    comm->SendData(readTemperature);
    EXPECT_EQ(pty.receive(readTemperature.size()), readTemperature);
    ASSERT_TRUE(pty.send(reply));
    ASSERT_TRUE(spinUntil([&] { return frames > 0; }));
    EXPECT_EQ(comm->GetData(), reply);

    QtSerialLibrary otherLibrary(tableWith(2, link.path()));
    EXPECT_NE(otherLibrary.sio_open(2), 0) << "the first object still holds the device";
    comm->CloseComm();
    EXPECT_EQ(otherLibrary.sio_open(2), 0) << "the first object's close lets the device go";
    otherLibrary.sio_close(2);
}

const SecondObjectCase secondObjectCases[] = {
    {"Released", false},
    {"ClosedThenReleased", true},
};

INSTANTIATE_TEST_SUITE_P(OneLibrary, PtyPortSecondObject, testing::ValuesIn(secondObjectCases),
                         [](const testing::TestParamInfo<SecondObjectCase> &row) {
                             return std::string(row.param.name);
                         });

// Another program that locks the device, whatever name it opened it by, keeps it.
TEST_F(PtyPort, DeviceLockedByAnotherProgramIsRefused)
{
    const int fd = ::open(pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(comm->OpenComm(2, 9600, 0, 0), cComm::OpenFailed);
    ::close(fd);
    EXPECT_EQ(comm->OpenComm(2, 9600, 0, 0), cComm::Opened);
}

// Qt Serial Port reports its lock file taken, and the device open in exclusive mode, as a
// permission error: a device that this process may open but another holds is in use, by any
// path to it.
TEST_F(PtyPort, AHeldDeviceIsInUseNotAPermissionProblem)
{
    ASSERT_EQ(library->sio_open(2), 0);
    QtSerialLibrary throughTheLink(tableWith(2, link.path()));
    EXPECT_EQ(throughTheLink.sio_open(2), QtSerialLibrary::InUse);
    QtSerialLibrary throughTheDevice(tableWith(2, pty.slavePath()));
    EXPECT_EQ(throughTheDevice.sio_open(2), QtSerialLibrary::InUse);
    library->sio_close(2);
    EXPECT_EQ(throughTheDevice.sio_open(2), 0) << "free once the holder closes it";
    throughTheDevice.sio_close(2);
}

TEST_F(PtyPort, ADeviceThisProcessMayNotOpenIsAPermissionProblem)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may open every device";
    const QByteArray device = pty.slavePath().toLocal8Bit();
    ASSERT_EQ(::chmod(device.constData(), 0), 0);
    EXPECT_EQ(library->sio_open(2), QtSerialLibrary::NoPermission);
    ASSERT_EQ(::chmod(device.constData(), 0620), 0);
    EXPECT_EQ(library->sio_open(2), 0);
}

// The lock file of an open port is remembered for a signal handler to remove, and forgotten at
// the close, so that the handler never removes a file that another process has made since.
TEST_F(PtyPort, TheLockFileOfAnOpenPortAloneIsRemoved)
{
    EXPECT_EQ(SerialLockFiles::fileName("/dev/pts/3"), "LCK..pts_3");
    EXPECT_EQ(SerialLockFiles::fileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
    auto lockFile = [&]() -> QString {
        for (const QString &folder : SerialLockFiles::folders()) {
            const QString path = folder + '/' + SerialLockFiles::fileName(pty.slavePath());
            if (QFile::exists(path))
                return path;
        }
        return {};
    };
    ASSERT_EQ(library->sio_open(2), 0);
    const QString path = lockFile();
    ASSERT_FALSE(path.isEmpty());
    QFile own(path);
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    const auto content = SerialLockFiles::parse(own.readAll());
    ASSERT_TRUE(content);
    EXPECT_EQ(content->pid, int(::getpid()));
    SerialLockFiles::removeRemembered();
    EXPECT_FALSE(QFile::exists(path));
    library->sio_close(2);

    ASSERT_EQ(library->sio_open(2), 0);
    library->sio_close(2);
    QFile other(path);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("4242\nminicom\nhost\n");
    other.close();
    SerialLockFiles::removeRemembered();
    EXPECT_TRUE(QFile::exists(path)) << "another's lock file stays";
    EXPECT_FALSE(SerialLockFiles::parse("not a pid\n"));
    QFile::remove(path);
}

TEST_F(PtyPort, FarEndHangingUpLeavesTheCpuIdleAndThePortReopens)
{
    ASSERT_EQ(comm->OpenComm(2, 9600, 0, 0), cComm::Opened);
    pty.hangUp();
    // Long enough for the poll to have met the hang-up.
    spinFor(200);

    const double cpuBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    spinFor(1000);
    const double cpuShare = (processCpuSeconds() - cpuBefore) / (double(wall.elapsed()) / 1000.0);
    EXPECT_LT(cpuShare, 0.2) << "CPU time over wall time while the port stays open";
    EXPECT_TRUE(library->hungUp(2));

    EXPECT_TRUE(comm->PortOpen()) << "the caller still holds the port";
    unsigned char buf[8];
    EXPECT_LT(library->sio_read(2, buf, sizeof buf), 0);
    EXPECT_LT(library->sio_write(2, readTemperature.data(), int(readTemperature.size())), 0);
    comm->SendData(readTemperature);
    EXPECT_EQ(frames, 0);

    comm->CloseComm();
    Pty back;
    ASSERT_TRUE(back.valid());
    ASSERT_TRUE(link.pointAt(back));
    ASSERT_EQ(comm->OpenComm(2, 9600, 0, 0), cComm::Opened);
    comm->SendData(readTemperature);
    EXPECT_EQ(back.receive(readTemperature.size()), readTemperature);
    ASSERT_TRUE(back.send(reply));
    ASSERT_TRUE(spinUntil([&] { return frames > 0; }));
    EXPECT_EQ(comm->GetData(), reply);
}

// Without an event loop the hang-up is found by the next read.
TEST_F(PtyPort, HangUpFoundByAReadAlone)
{
    ASSERT_EQ(library->sio_open(2), 0);
    pty.hangUp();
    unsigned char buf[8];
    QElapsedTimer t;
    t.start();
    int n = 0;
    while ((n = library->sio_read(2, buf, sizeof buf)) == 0 && t.elapsed() < Deadline) { }
    EXPECT_LT(n, 0);
    EXPECT_TRUE(library->hungUp(2));
    EXPECT_EQ(library->sio_close(2), 0);
    EXPECT_FALSE(library->hungUp(2));
}

// A write straight after the hang-up, before any read, finds it too and leaves no storm behind.
TEST_F(PtyPort, HangUpFoundByAWrite)
{
    ASSERT_EQ(library->sio_open(2), 0);
    pty.hangUp();
    EXPECT_LT(library->sio_write(2, readTemperature.data(), int(readTemperature.size())), 0);
    EXPECT_TRUE(library->hungUp(2));

    const double cpuBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    spinFor(500);
    const double cpuShare = (processCpuSeconds() - cpuBefore) / (double(wall.elapsed()) / 1000.0);
    EXPECT_LT(cpuShare, 0.2);
    library->sio_close(2);
}

// The wait for bytes: it returns with the bytes as soon as they come, with 0 once its time-out
// has passed with none, and fails when the far end hangs up while it waits.
TEST_F(PtyPort, ReadWaitReturnsWithTheBytesOrAfterItsTimeOut)
{
    ASSERT_EQ(library->sio_open(2), 0);
    unsigned char buf[16] = {};
    EXPECT_EQ(library->sio_readwait(2, buf, sizeof buf, 30), 0) << "nothing came";

    std::thread far([&] {
        ::usleep(30'000);
        pty.send(reply);
    });
    ByteArray got;
    while (got.size() < reply.size()) {
        const int n = library->sio_readwait(2, buf, sizeof buf, Deadline);
        ASSERT_GT(n, 0);
        got.insert(got.end(), buf, buf + n);
    }
    far.join();
    EXPECT_EQ(got, reply);

    pty.hangUp();
    EXPECT_LT(library->sio_readwait(2, buf, sizeof buf, Deadline), 0);
    library->sio_close(2);
}

struct LineCase : tkv::test::NamedRow
{
    int rate;
    int mode;
    bool twoStopBitsOnTheWire;
};

class PtyPortLines
    : public PtyPort
    , public testing::WithParamInterface<LineCase>
{
};

// Rates by value reach the terminal as set, also those outside the rate table; 1.5 stop bits
// go out as 2 where the system has no 1.5.
TEST_P(PtyPortLines, RateByValueAndStopBitsReachTheTerminal)
{
    const LineCase &c = GetParam();
    ASSERT_EQ(library->sio_open(2), 0);
    ASSERT_EQ(library->sio_setline(2, c.rate, c.mode), 0);
    EXPECT_EQ(library->sio_getbaud(2), c.rate);
    EXPECT_EQ(terminalSpeed(pty.masterForTest()), c.rate);
    termios tio {};
    ASSERT_EQ(::tcgetattr(pty.masterForTest(), &tio), 0);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStopBitsOnTheWire);
    library->sio_close(2);
}

const LineCase lineCases[] = {
    {"Custom43000", 43000, SerialMode::Bits8, false},
    {"Custom56000", 56000, SerialMode::Bits8 | SerialMode::Stop2, true},
    {"Table9600OneAndAHalf", 9600, SerialMode::Bits8 | SerialMode::Stop1_5, true},
    {"Table115200Even", 115200, SerialMode::Bits8 | SerialMode::ParityEven, false},
};

INSTANTIATE_TEST_SUITE_P(ByValue, PtyPortLines, testing::ValuesIn(lineCases),
                         [](const testing::TestParamInfo<LineCase> &row) {
                             return std::string(row.param.name);
                         });

TEST_F(PtyPort, SetLineRefusesWhatNoPortTakes)
{
    ASSERT_EQ(library->sio_open(2), 0);
    using namespace SerialMode;
    EXPECT_EQ(library->sio_setline(2, 0, Bits8), QtSerialLibrary::NotSupported);
    EXPECT_EQ(library->sio_setline(2, 9600, Bits8 | Stop2 | Stop1_5),
              QtSerialLibrary::NotSupported);
    EXPECT_EQ(library->sio_setline(2, 9600, Bits8 | 128), QtSerialLibrary::NotSupported);
    EXPECT_EQ(library->sio_ioctl(2, Global::GetBaudCode(9600), Bits8 | Stop1_5),
              QtSerialLibrary::NotSupported)
        << "the rate-code routine keeps its own mode bits";
    library->sio_close(2);
    EXPECT_EQ(library->sio_setline(2, 9600, Bits8), QtSerialLibrary::NotOpen);
}

struct RateCase : tkv::test::NamedRow
{
    int rate;
};

class PtyPortRates
    : public PtyPort
    , public testing::WithParamInterface<RateCase>
{
};

// Every rate of the rate table, with each line mode the program uses.
TEST_P(PtyPortRates, EveryRateAndLineModeIsAccepted)
{
    const int code = Global::GetBaudCode(GetParam().rate);
    ASSERT_GE(code, 0);
    ASSERT_EQ(library->sio_open(2), 0);
    using namespace SerialMode;
    for (int mode : {Bits8 | ParityNone | Stop1, Bits8 | ParityOdd | Stop1,
                     Bits8 | ParityEven | Stop2, Bits8 | ParityNone | Stop2}) {
        EXPECT_EQ(library->sio_ioctl(2, code, mode), 0) << "mode " << mode;
        EXPECT_EQ(library->sio_getbaud(2), GetParam().rate);
    }
    EXPECT_EQ(library->sio_flowctrl(2, 0), 0);
    EXPECT_EQ(library->sio_DTR(2, 1), 0);
    EXPECT_EQ(library->sio_RTS(2, 1), 0);
    library->sio_close(2);
    EXPECT_EQ(library->sio_getbaud(2), 0);
}

const RateCase rateCases[] = {
    {"R50", 50},         {"R75", 75},         {"R110", 110},       {"R134", 134},
    {"R150", 150},       {"R300", 300},       {"R600", 600},       {"R1200", 1200},
    {"R1800", 1800},     {"R2400", 2400},     {"R4800", 4800},     {"R7200", 7200},
    {"R9600", 9600},     {"R19200", 19200},   {"R38400", 38400},   {"R57600", 57600},
    {"R115200", 115200}, {"R230400", 230400}, {"R460800", 460800}, {"R921600", 921600},
};

INSTANTIATE_TEST_SUITE_P(Table, PtyPortRates, testing::ValuesIn(rateCases),
                         [](const testing::TestParamInfo<RateCase> &row) {
                             return std::string(row.param.name);
                         });

struct BadSettingCase : tkv::test::NamedRow
{
    int baudCode;
    int mode;
    int flow;
};

class PtyPortBadSettings
    : public PtyPort
    , public testing::WithParamInterface<BadSettingCase>
{
};

TEST_P(PtyPortBadSettings, AreRefused)
{
    ASSERT_EQ(library->sio_open(2), 0);
    const BadSettingCase &c = GetParam();
    if (c.flow < 0)
        EXPECT_NE(library->sio_ioctl(2, c.baudCode, c.mode), 0);
    else
        EXPECT_NE(library->sio_flowctrl(2, c.flow), 0);
    library->sio_close(2);
}

const BadSettingCase badSettingCases[] = {
    {"RateCodeNotInTable", 20, SerialMode::Bits8, -1},
    {"NegativeRateCode", -1, SerialMode::Bits8, -1},
    {"ParityBitsWithoutMeaning", 12, 16 | SerialMode::Bits8, -1},
    {"ModeBitsAboveParity", 12, 64 | SerialMode::Bits8, -1},
    {"HardwareAndSoftwareFlowAtOnce", 12, 0, 15},
    {"HalfOfHardwareFlow", 12, 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Settings, PtyPortBadSettings, testing::ValuesIn(badSettingCases),
                         [](const testing::TestParamInfo<BadSettingCase> &row) {
                             return std::string(row.param.name);
                         });

TEST(QtSerialLibraryClosed, EveryRoutineOnAClosedPortFailsHarmlessly)
{
    QtSerialLibrary library {PortTable()};
    unsigned char buf[4] = {};
    int timeout = 7;
    EXPECT_EQ(library.sio_close(5), 0);
    EXPECT_EQ(library.sio_close(5), 0);
    EXPECT_NE(library.sio_ioctl(5, 12, 3), 0);
    EXPECT_NE(library.sio_flowctrl(5, 0), 0);
    EXPECT_NE(library.sio_DTR(5, 1), 0);
    EXPECT_NE(library.sio_RTS(5, 1), 0);
    EXPECT_EQ(library.sio_getbaud(5), 0);
    EXPECT_LE(library.sio_read(5, buf, sizeof buf), 0);
    EXPECT_LT(library.sio_write(5, buf, sizeof buf), 0);
    EXPECT_NE(library.sio_GetWriteTimeouts(5, timeout), 0);
    EXPECT_EQ(timeout, 0);
    EXPECT_NE(library.sio_SetWriteTimeouts(5, 100), 0);
}

} // namespace
