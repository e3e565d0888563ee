// The virtual module's pseudo-terminal: how it tells that a client has opened the PC's end.

#include "Endpoint.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace tkv::sim;

namespace {

// A timeout of 0 makes poll return at once, so this tells the state of the moment and cannot hide
// a delay. A hang-up alone does not count as readable.
bool readableNow(int fd)
{
    pollfd p {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(PseudoTerminalEndpoint, ItsWatchIsReadableTheMomentAClientOpensTheLink)
{
    tkv::test::ScratchDir dir;
    std::string why;
    auto endpoint = openPseudoTerminal(dir.file("link"), RunningLine {}, why);
    ASSERT_TRUE(endpoint) << why;
    ASSERT_GE(endpoint->peerWatchFd(), 0);
    // Making the endpoint may itself have queued events; they are dropped so that the next one can
    // only come from a client.
    endpoint->clearPeerWatch();
    EXPECT_FALSE(endpoint->peerPresent());
    EXPECT_FALSE(readableNow(endpoint->peerWatchFd())) << "nobody has opened it yet";

    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    const int client = ::open(dir.file("link").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(client, 0);
    // No waiting: the open itself queues the event.
    EXPECT_TRUE(readableNow(endpoint->peerWatchFd()));
    EXPECT_TRUE(endpoint->peerPresent());
    // The watch reports events and peerPresent() the state: once cleared, the watch is quiet
    // although the client still has the link open.
    endpoint->clearPeerWatch();
    EXPECT_FALSE(readableNow(endpoint->peerWatchFd())) << "cleared";

    ::close(client);
    EXPECT_FALSE(endpoint->peerPresent());
    const int again = ::open(dir.file("link").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(again, 0);
    EXPECT_TRUE(readableNow(endpoint->peerWatchFd())) << "a second client is heard as well";
    ::close(again);
}

} // namespace
