/*
 * Gives each test its own running service: SetUp builds and starts one and keeps its address in
 * base, signedIn hands out tokens from it, and TearDown stops it. The service's log lines go
 * through a callback into a locked list that console() copies out.
 */
#pragma once

#include "Requests.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

/** A stand-in with the demo data on a free 127.0.0.1 port, its console captured. */
class ServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        service = std::make_unique<standin::StandIn> (optionsWithCapturedConsole());
        ASSERT_TRUE (service->start());
        base = service->baseUrl();
    }

    void TearDown() override
    {
        /* Must come before the members are destroyed: consoleLines and consoleLock are declared
           after service, so they go first, and the log callback uses both. */
        service->stop();
    }

    standin::Options optionsWithCapturedConsole()
    {
        standin::Options o;
        o.log = [this] (const std::string& line)
        {
            std::lock_guard<std::mutex> guard (consoleLock);
            consoleLines.push_back (line);
        };
        return o;
    }

    std::vector<std::string> console()
    {
        std::lock_guard<std::mutex> guard (consoleLock);
        return consoleLines;
    }

    /** A session of an account that owns `packId` (none when empty). */
    std::string signedIn (const std::string& email, const std::string& packId = {})
    {
        auto token = service->issueToken (email);
        if (! packId.empty())
            EXPECT_TRUE (service->setOwned (token, packId));
        return token;
    }

    std::unique_ptr<standin::StandIn> service;
    std::string base;

private:
    std::mutex consoleLock;
    std::vector<std::string> consoleLines;
};
