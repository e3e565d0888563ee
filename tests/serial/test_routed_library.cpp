// One library over two in virtual time: each number goes to its library, the remote one made at
// the first use of one of its numbers and never for the others, and the notices of both come
// through the routing library's own.

#include "FakeSerialLibrary.h"
#include "RoutedSerialLibrary.h"
#include "VirtualClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int Local = 1;
constexpr int Remote = 5;

// Holds the routing library under test together with plain pointers to the fakes it owns, so a
// test can act through the library and then look at the side that should have been reached.
struct Routed
{
    Routed()
        : library(makeLocal(), {Remote}, [this] {
            // Runs when the library asks for its remote side, not during construction, so the
            // count shows when and how often that happens.
            ++made;
            auto remote = std::make_unique<FakeSerialLibrary>(clock);
            remote->addPort(Remote);
            remote->setKind(Remote, PortKind::RawTcp);
            remote->setReplyMarginMs(Remote, 400);
            // Taken before ownership leaves with the return; until this runs remoteFake is null,
            // so a test must first use the Remote number.
            remoteFake = remote.get();
            return remote;
        })
    { }
    std::unique_ptr<SerialLibrary> makeLocal()
    {
        auto local = std::make_unique<FakeSerialLibrary>(clock);
        local->addPort(Local);
        localFake = local.get();
        return local;
    }

    tkv::VirtualClock clock;
    FakeSerialLibrary *localFake = nullptr;
    FakeSerialLibrary *remoteFake = nullptr;
    int made = 0;
    // Must stay the last member: its initializer calls makeLocal(), which uses clock and sets
    // localFake. Declared earlier, it would run before localFake's own nullptr initializer, which
    // would then wipe the pointer.
    RoutedSerialLibrary library;
};

TEST(RoutedSerialLibrary, MakesTheRemoteLibraryOnlyAtTheFirstUseOfOneOfItsNumbers)
{
    Routed r;
    ASSERT_EQ(r.library.sio_open(Local), 0);
    const unsigned char byte = 0x42;
    EXPECT_EQ(r.library.sio_write(Local, &byte, 1), 1);
    EXPECT_EQ(r.localFake->writes(Local), std::vector<ByteArray> {{0x42}});
    EXPECT_EQ(r.library.portKind(Local), PortKind::Local);
    EXPECT_EQ(r.library.replyMarginMs(Local), 0);
    EXPECT_EQ(r.library.sio_close(Local), 0);
    // Checked after open, write, both queries and close, so none of these may make the remote
    // library for a local number.
    EXPECT_FALSE(r.library.remoteMade());
    EXPECT_EQ(r.made, 0);

    ASSERT_EQ(r.library.sio_open(Remote), 0);
    EXPECT_EQ(r.made, 1);
    EXPECT_TRUE(r.remoteFake->isOpen(Remote));
    EXPECT_FALSE(r.localFake->isOpen(Remote));
    EXPECT_EQ(r.library.portKind(Remote), PortKind::RawTcp);
    EXPECT_EQ(r.library.replyMarginMs(Remote), 400);
    // Closing the port must not discard the remote library: the reopening has to find the same
    // one, leaving the count at 1.
    r.library.sio_close(Remote);
    ASSERT_EQ(r.library.sio_open(Remote), 0);
    EXPECT_EQ(r.made, 1) << "made once";
}

TEST(RoutedSerialLibrary, TellsTheNoticesOfBothAsItsOwn)
{
    Routed r;
    ASSERT_NE(r.library.portNotices(), nullptr) << "before the remote library is made";
    std::vector<std::pair<int, PortNotice>> told;
    // Connected while only the local library exists, so the later ConnectionLost arrives only if
    // the remote's notices are joined on when it is made.
    const tkv::Connection listening = r.library.portNotices()->Raised.connect(
        [&](int port, PortNotice notice) { told.emplace_back(port, notice); });
    r.localFake->notify(Local, PortNotice::UnitZero);
    ASSERT_EQ(r.library.sio_open(Remote), 0);
    r.remoteFake->notify(Remote, PortNotice::ConnectionLost);
    EXPECT_EQ(told,
              (std::vector<std::pair<int, PortNotice>> {{Local, PortNotice::UnitZero},
                                                        {Remote, PortNotice::ConnectionLost}}));
}

} // namespace
