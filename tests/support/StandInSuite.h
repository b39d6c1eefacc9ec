#pragma once

#include <standin/StandIn.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace testing_support
{
    /** One quiet stand-in service for a whole test suite (its demo media take a while to make),
        with each test starting from no scripted replies and no recorded requests, and the client
        pointed at it through PLIMSO_TOVEL_API. A fixture that derives from it and has SetUp,
        TearDown or SetUpTestSuite of its own calls these first. */
    class StandInSuite : public ::testing::Test
    {
    public:
        /** Stops the service, joining its threads; a fixture that keeps it for the whole
            binary calls this after the last test. */
        static void stopService()
        {
            delete service;
            service = nullptr;
        }

    protected:
        static void SetUpTestSuite()
        {
            if (service != nullptr)
                return;

            standin::Options options;
            options.log = [] (const std::string&) {};
            service = new standin::StandIn (options);
            ASSERT_TRUE (service->start());
        }

        static void TearDownTestSuite()     { stopService(); }

        void SetUp() override
        {
            ASSERT_NE (service, nullptr);
            service->clearScripts();
            service->clearRequests();
            ::setenv ("PLIMSO_TOVEL_API", service->baseUrl().c_str(), 1);
        }

        void TearDown() override
        {
            ::unsetenv ("PLIMSO_TOVEL_API");
        }

        static inline standin::StandIn* service = nullptr;
    };
}
