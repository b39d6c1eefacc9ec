#pragma once

#include "support/StandInSuite.h"
#include "support/TestSupport.h"
#include "client/LibraryClient.h"

#include <cstdlib>
#include <memory>

/** A client in a home of its own that talks to one stand-in service, shared by the tests of the
    binary (its demo media take a while to make), and signed in to an account of it. */
class TransferTest : public testing_support::StandInSuite
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (StandInSuite::SetUp());
        token = service->issueToken ("singer@example.com");
        client = std::make_unique<LibraryClient>();
        client->token = token;
    }

    void TearDown() override
    {
        client.reset();
        StandInSuite::TearDown();
    }

    /** A client of a service at this address instead. */
    void useServiceAt (const juce::String& apiBase)
    {
        client.reset();
        ::setenv ("PLIMSO_TOVEL_API", apiBase.toRawUTF8(), 1);
        client = std::make_unique<LibraryClient>();
        client->token = token;
    }

    /** The last line of the log, without its time. */
    static juce::String lastLogLine()
    {
        juce::StringArray lines;
        lines.addLines (logFile().loadFileAsString());
        lines.removeEmptyStrings();
        return lines.isEmpty() ? juce::String() : lines[lines.size() - 1].fromFirstOccurrenceOf ("  ", false, false);
    }

    static std::string bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block.getSize() == 0 ? std::string() : std::string ((const char*) block.getData(), block.getSize());
    }

    testing_support::ScopedTemporaryHome home;
    std::string token;
    std::unique_ptr<LibraryClient> client;
};
