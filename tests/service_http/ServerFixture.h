/*
 * Runs an HTTP server for a test and stands in as its handler. Each request is recorded, then
 * answered by the function given to answerWith or, without one, by a 200 that echoes the path.
 * Tests call start first and use port after it.
 */
#pragma once

// A server on a free port of the loopback address whose handler records the requests that
// reach it and answers what the test sets.

#include "HttpServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tkv::test {

class ServerFixture : public ::testing::Test
{
protected:
    // The handler uses the private members, which are declared after server and so destroyed
    // before it; the server has to stop first.
    void TearDown() override
    {
        if (server)
            server->stop();
    }

    void start(http::ServerOptions options = {})
    {
        server = std::make_unique<http::Server>(std::move(options), [this](const http::Request &r) {
            std::function<http::Response(const http::Request &)> answer;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_seen.push_back(r);
                // Copied under the lock but called outside it, so a slow answer does not hold up
                // other requests.
                answer = m_answer;
            }
            return answer ? answer(r) : http::Response::text(200, "seen " + r.path + "\n");
        });
        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
        port = server->port();
        ASSERT_NE(port, 0);
    }

    void answerWith(std::function<http::Response(const http::Request &)> answer)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_answer = std::move(answer);
    }

    std::vector<http::Request> seen()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_seen;
    }

    std::unique_ptr<http::Server> server;
    std::uint16_t port = 0;

private:
    std::mutex m_lock;
    std::vector<http::Request> m_seen;
    std::function<http::Response(const http::Request &)> m_answer;
};

} // namespace tkv::test
