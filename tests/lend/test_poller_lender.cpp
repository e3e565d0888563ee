// The service's lender over a port's poller, through the lending server's socket: a lent frame
// runs on the port's thread between polls, its bytes as the line gives them; the gathering ends
// once the reply is whole; a lost line refuses the transaction; and the line writes a module
// took are adopted at its restart, those it refused not.

#include "Deadline.h"
#include "LendConnection.h"
#include "LendServer.h"
#include "ModuleModel.h"
#include "PollerLender.h"
#include "PortPoller.h"
#include "RtuFrame.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

namespace lend = tkv::lend;
namespace reg = tkv::catalogue::reg;
using namespace tkv::service;
using tkv::test::PatienceMs;
using tkv::test::waitUntil;

// Gives the poller real time but no timers or event processing: createTimer returns null, so here
// the polling is paced wholly by the loop on the fixture's port thread.
class SteadyClock final : public tkv::Clock
{
public:
    std::uint32_t tickCount() override
    {
        // The cast keeps the low 32 bits of the millisecond count, so the value wraps after about
        // 49.7 days. The difference of two ticks means something, a single tick does not.
        return std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count());
    }
    void processEvents() override { }
    std::unique_ptr<tkv::TimerBackend> createTimer(std::function<void()>) override
    {
        return nullptr;
    }
};

// A port's line with a virtual module on it, for the poller's reads and the lent exchanges alike;
// the module's reply is handed on a byte at a time.
class ModuleLine final : public ModuleTransport
{
public:
    ReadResult read(int station, const tkv::catalogue::Register &r) override
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        ReadResult result;
        const auto outcome = m_module.handleFrame(
            tkv::rtu::readHoldingRequest(std::uint8_t(station), r.address, 1), observed());
        // A good reply to a one-register read is 7 bytes: station, function, byte count, two data
        // bytes and two of CRC. A 5-byte exception, or no reply, leaves the result as it was
        // default-constructed.
        if (outcome.reply && outcome.reply->size() == 7) {
            result.verdict = tkv::rtu::Verdict::Ok;
            // The register comes high byte first: data bytes 0x01 0x02 make 0x0102, which is 258.
            result.word = std::uint16_t((*outcome.reply)[3] << 8 | (*outcome.reply)[4]);
            result.roundTripMicros = 1000;
        }
        // Failed reads count too, so the tests can use the number as a sign that the poller is
        // running.
        ++m_reads;
        return result;
    }

    // Runs one lent frame and hands its bytes to the caller's callbacks. These are called with
    // m_lock held, so a callback that asked this object for its counts or settings would deadlock.
    RawOutcome exchange(const RawExchange &exchange) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Noted before the lost-line check, so a lost exchange has an entry here but none in
        // m_endedByReader.
        m_exchangeReads.push_back(m_reads);
        // Returns before written() is called: on a lost line the frame is never reported as sent,
        // and the module does not see it.
        if (m_lost)
            return {false, "port hung up"};
        exchange.written();
        // Holds the last answer of received(), which turns false once the reader has all it needs.
        // The echo goes over in one piece, the reply byte by byte, so the reader can stop at the
        // exact end of the reply.
        bool wanted = true;
        if (m_echo)
            wanted = exchange.received(exchange.frame.data(), exchange.frame.size());
        const auto outcome = m_module.handleFrame(exchange.frame, observed());
        for (std::size_t i = 0; wanted && outcome.reply && i < outcome.reply->size(); ++i)
            wanted = exchange.received(outcome.reply->data() + i, 1);
        // The restart comes after the reply has been handed on, since observed() follows the
        // module's line and that line can change here.
        if (outcome.restart)
            m_module.restart();
        m_endedByReader.push_back(!wanted);
        // Let go before the sleep, or a test thread calling reads() or setEcho() would be stuck
        // for the whole wait, up to 60 seconds in the first test.
        lock.unlock();
        // Silence until the wait is over, unless the lender wants no more.
        const auto end
            = std::chrono::steady_clock::now() + std::chrono::milliseconds(exchange.waitMs);
        while (wanted && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return {true, {}};
    }

    void setEcho(bool echo)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_echo = echo;
    }
    void setLost(bool lost)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_lost = lost;
    }
    int reads() const
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        return m_reads;
    }
    // The poller's reads done before each exchange.
    std::vector<int> exchangeReads() const
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        return m_exchangeReads;
    }
    std::vector<bool> endedByReader() const
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        return m_endedByReader;
    }
    tkv::sim::RunningLine moduleLine() const
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        return m_module.line();
    }

private:
    // The PC's end at the module's own line, so that it answers after an adopted change too.
    tkv::sim::ObservedLine observed() const
    {
        // Called from read() and exchange() with m_lock already held. It must not take the lock
        // itself, as the mutex is not recursive.
        tkv::sim::ObservedLine o;
        o.baud = m_module.line().baud();
        o.parity = m_module.line().parity;
        o.twoStopBits = m_module.line().stopBits != 0;
        return o;
    }

    // Guards everything below, which the port thread changes while the test thread reads it or
    // switches the echo and loss.
    mutable std::mutex m_lock;
    tkv::sim::ModuleModel m_module {tkv::sim::ModuleSettings(), 1};
    bool m_echo = false;
    bool m_lost = false;
    int m_reads = 0;
    std::vector<int> m_exchangeReads;
    std::vector<bool> m_endedByReader;
};

// What came back for one transaction. If neither done nor refused is set, the send failed or no
// further message came in time.
struct Answer
{
    bool started = false;
    ByteArray bytes;
    std::optional<lend::Refused> refused;
    bool done = false;
};

class PollerLenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.valid());
        PortPlan plan;
        plan.port = QStringLiteral("bus1");
        plan.stations = {1};
        plan.keys = {tkv::catalogue::tkv40().byAddress(reg::Temperature)};
        plan.intervalMs = 20;
        poller = std::make_unique<PortPoller>(plan, line, clock, PollEvents {},
                                              [] { return std::int64_t(0); });
        // The port thread: runOnce() does the work that is due and returns how long to wait for
        // the next. A wait of zero or less goes straight round again, after another look at the
        // stop request.
        portThread = std::thread([this] {
            while (!poller->stopRequested()) {
                const std::int64_t waitMs = poller->runOnce();
                if (waitMs > 0)
                    poller->waitForWork(waitMs);
            }
        });
        lend::HeldPort held;
        held.name = "bus1";
        held.location = "/dev/ttyUSB0";
        held.allowLineChanges = true;
        // The lender reaches the port through this function alone, which queues a request on the
        // poller. It uses the fixture's poller, so that must live for as long as requests can
        // come.
        lender.setPorts({{held, [this](PortPoller::OutsideRequest request) {
                              return poller->submit(std::move(request));
                          }}});
        LendServerSettings settings;
        settings.socketPath = dir.file("tkv40d.sock");
        // Set as high as the longest wait the tests ask for, the 60'000 ms of the first one.
        settings.longestWaitMs = 60'000;
        server = std::make_unique<LendServer>(lender, settings);
        ASSERT_EQ(server->start().toStdString(), "");
        std::string why;
        connection = lend::LendConnection::connect(settings.socketPath, why);
        ASSERT_TRUE(connection) << why;
    }

    void TearDown() override
    {
        // Client and server go first, so that no new request comes in while the poller stops. The
        // thread must be joined before the fixture is destroyed, because destroying a joinable
        // std::thread ends the program.
        connection.reset();
        server.reset();
        poller->requestStop();
        portThread.join();
    }

    // Sends one frame and gathers messages until Done or Refused. Message ids are not compared, so
    // transactions must run one after another on this connection. The default line matches the one
    // the port is held at in SetUp.
    Answer transact(const ByteArray &frame, std::uint32_t waitMs = 500, lend::Line at = {})
    {
        const std::uint32_t id = ++m_id;
        Answer a;
        if (!connection->send(lend::Transact {id, "bus1", at, waitMs, frame}))
            return a;
        while (!a.done && !a.refused) {
            // The patience applies to each message anew, not to the transaction as a whole.
            const auto m = connection->next(PatienceMs);
            if (!m)
                break;
            if (std::holds_alternative<lend::Started>(*m))
                a.started = true;
            // Bytes may arrive split over several messages, so they are appended in the order they
            // come.
            if (const auto *r = std::get_if<lend::Received>(&*m))
                a.bytes.insert(a.bytes.end(), r->bytes.begin(), r->bytes.end());
            a.done = std::holds_alternative<lend::Done>(*m);
            if (const auto *r = std::get_if<lend::Refused>(&*m))
                a.refused = *r;
        }
        return a;
    }

    std::vector<AdoptedLine> adopted() const
    {
        const std::lock_guard<std::mutex> hold(m_adoptedLock);
        return m_adopted;
    }

    tkv::test::ScratchDir dir {"tkv40-poller-lender"};
    SteadyClock clock;
    // The clock and the line are declared before the poller that is given them, so they are
    // destroyed after it.
    ModuleLine line;
    std::unique_ptr<PortPoller> poller;
    std::thread portThread;
    PollerLender lender {[this](const AdoptedLine &a, const lend::HeldPort &) {
        // The test thread reads the list through adopted(), so the callback adds to it under the
        // same lock.
        const std::lock_guard<std::mutex> hold(m_adoptedLock);
        m_adopted.push_back(a);
    }};
    std::unique_ptr<LendServer> server;
    std::unique_ptr<lend::LendConnection> connection;

private:
    mutable std::mutex m_adoptedLock;
    std::vector<AdoptedLine> m_adopted;
    std::uint32_t m_id = 0;
};

// The expected reply, from a fresh module built like the one on the line, so earlier writes do not
// show in it. The reply is dereferenced unchecked: the request must be one that station 1 answers.
ByteArray moduleReply(const ByteArray &request)
{
    tkv::sim::ModuleModel module(tkv::sim::ModuleSettings(), 1);
    return *module.handleFrame(request, tkv::sim::ObservedLine {}).reply;
}

TEST_F(PollerLenderTest, ALentFrameRunsBetweenPollsAndEndsOnceItsReplyIsWhole)
{
    const ByteArray readTime = tkv::rtu::readHoldingRequest(1, reg::UpdateTime, 1);
    // Two polls must be done before the first lent frame, which is what the check of before[0] at
    // the end relies on.
    ASSERT_TRUE(waitUntil([&] { return line.reads() >= 2; }));
    // A wait far beyond the test's patience: only the reply's end can end the gathering.
    const Answer plain = transact(readTime, 60'000);
    EXPECT_TRUE(plain.started);
    EXPECT_TRUE(plain.done);
    EXPECT_EQ(plain.bytes, moduleReply(readTime));

    line.setEcho(true);
    const Answer echoed = transact(readTime, 60'000);
    ByteArray both = readTime;
    const ByteArray reply = moduleReply(readTime);
    both.insert(both.end(), reply.begin(), reply.end());
    EXPECT_TRUE(echoed.done);
    // With echo on, the 8 request bytes come before the 7 of the reply, 15 in all. The gathering
    // must not take the echo for the reply and stop early.
    EXPECT_EQ(echoed.bytes, both);
    EXPECT_EQ(line.endedByReader(), (std::vector<bool> {true, true}));

    // Polling goes on around the lent frames.
    const int readsAfter = line.reads();
    // At least three more reads are needed, so one already under way when the count was taken is
    // not enough.
    EXPECT_TRUE(waitUntil([&] { return line.reads() > readsAfter + 2; }));
    const std::vector<int> before = line.exchangeReads();
    ASSERT_EQ(before.size(), 2u);
    EXPECT_GE(before[0], 2);
}

TEST_F(PollerLenderTest, ALostLineRefusesTheTransactionWithWhy)
{
    line.setLost(true);
    const Answer a = transact(tkv::rtu::readHoldingRequest(1, reg::Temperature, 1));
    ASSERT_TRUE(a.refused);
    EXPECT_EQ(a.refused->reason, lend::Reason::LineLost);
    // The text given by the line's failed exchange has to reach the client within the refusal.
    EXPECT_NE(a.refused->text.find("port hung up"), std::string::npos) << a.refused->text;
    line.setLost(false);
    // The same connection and poller serve again once the line is back.
    EXPECT_TRUE(transact(tkv::rtu::readHoldingRequest(1, reg::Temperature, 1)).done);
}

TEST_F(PollerLenderTest, LineWritesTheModuleTookAreAdoptedAtItsRestartOnly)
{
    // The baud register takes the index of a rate in the catalogue's list, not the rate itself.
    const auto rate = tkv::catalogue::rateIndex(19200);
    ASSERT_TRUE(rate);
    const ByteArray restart
        = tkv::rtu::writeSingleRequest(1, reg::Restart, tkv::catalogue::RestartGuardWord);
    // Written, not yet taken up: nothing adopted.
    EXPECT_TRUE(transact(tkv::rtu::writeSingleRequest(1, reg::Station, 7)).done);
    EXPECT_TRUE(transact(tkv::rtu::writeSingleRequest(1, reg::Baud, std::uint16_t(*rate))).done);
    // The module answers a parity beyond its list with an exception, and keeps its own.
    const Answer refused = transact(tkv::rtu::writeSingleRequest(1, reg::Parity, 9));
    ASSERT_EQ(refused.bytes.size(), 5u);
    // A Modbus exception repeats the function code with its top bit set: write single register is
    // 0x06, so 0x06 | 0x80 = 0x86.
    EXPECT_EQ(refused.bytes[1], 0x86);
    EXPECT_TRUE(adopted().empty());

    EXPECT_TRUE(transact(restart).done);
    // Waited for, so that the test does not depend on the adoption being recorded before Done
    // arrives.
    ASSERT_TRUE(waitUntil([&] { return adopted().size() == 1; }));
    const AdoptedLine a = adopted().front();
    EXPECT_EQ(a.port, "bus1");
    EXPECT_EQ(a.station, 1);
    EXPECT_EQ(a.newStation, 7);
    EXPECT_EQ(a.line, (lend::Line {19200, 8, lend::Parity::None, lend::StopBits::One}));
    // Parity is absent because its write was refused. The two accepted writes are gathered into
    // one adoption.
    EXPECT_EQ(a.keys, (std::vector<std::string> {"station", "baud"}));
    EXPECT_EQ(line.moduleLine().baud(), 19200);
    EXPECT_EQ(lender.heldPorts().front().line.baud, 19200u);
    // A default HeldPort stands for the port before the change; its line supplies the 9600 8N1 in
    // the text.
    lend::HeldPort before;
    EXPECT_EQ(adoptionText(a, before), "station 1 -> 7, line 9600 8N1 -> 19200 8N1");

    // The port is lent at its module's line from now on; a restart with nothing written since
    // adopts nothing.
    const lend::Line now {19200, 8, lend::Parity::None, lend::StopBits::One};
    // Sent at the default 9600 line while the port is now held at 19200, so it is refused for its
    // line, whatever station it names.
    EXPECT_EQ(transact(restart, 500).refused->reason, lend::Reason::OtherLine);
    // Both changes must be followed: the module now answers as station 7, and the request has to
    // name the new line.
    EXPECT_TRUE(
        transact(tkv::rtu::writeSingleRequest(7, reg::Restart, tkv::catalogue::RestartGuardWord),
                 500, now)
            .done);
    EXPECT_EQ(adopted().size(), 1u);
}

} // namespace
