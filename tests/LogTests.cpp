/*
 * Checks the text that writeLog leaves on disk: line format, line endings, size limit, and writing
 * from several threads or processes at once. Each test calls writeLog, reads the whole file back
 * as raw bytes through logBytes, then matches it against linePattern, directly or after splitLines
 * has cut it up. The fixture's home object has to exist before the first write, because the tests
 * expect to start without a log.
 */
#include "support/TestSupport.h"
#include "client/LibraryClient.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace testing_support;

namespace
{
    std::string logBytes()
    {
        juce::MemoryBlock block;
        logFile().loadFileAsData (block);
        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    }

    // Group 4 is the message, after two spaces. The dot matches neither CR nor LF, so a full
    // regex_match proves that the text is exactly one line with one ending.
    const std::regex linePattern (R"(([1-9]|[12][0-9]|3[01]) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} ([0-9]|1[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]  (.*)\r\n)");

    /** Splits the log at CR LF, checking that no bare LF or CR is left inside a line. */
    std::vector<std::string> splitLines (const std::string& bytes)
    {
        std::vector<std::string> lines;
        size_t start = 0;

        while (start < bytes.size())
        {
            const auto end = bytes.find ("\r\n", start);

            // A tail without CR LF is kept as it stands, so "a\r\nb" gives "a\r\n" and "b". Such
            // an unfinished line then fails linePattern instead of going unnoticed.
            if (end == std::string::npos)
            {
                lines.push_back (bytes.substr (start));
                break;
            }

            lines.push_back (bytes.substr (start, end + 2 - start));
            start = end + 2;
        }

        return lines;
    }

    struct Log : ::testing::Test
    {
        ScopedTemporaryHome home;
    };
}

TEST_F (Log, LineFormatAndCreatedFolder)
{
    ASSERT_FALSE (logFile().getParentDirectory().exists());
    writeLog ("moi -> 200");

    const auto bytes = logBytes();
    std::smatch match;
    ASSERT_TRUE (std::regex_match (bytes, match, linePattern)) << bytes;
    EXPECT_EQ (match[4].str(), "moi -> 200");

    // The date is today's, in the framework's English form ("7 Mar 2025").
    const auto today = juce::Time::getCurrentTime().toString (true, false).toStdString();
    EXPECT_EQ (bytes.substr (0, today.size()), today);
}

TEST_F (Log, LineBreaksAndUtf8)
{
    writeLog ("first\nsecond");
    writeLog ("kept\r\npair");
    writeLog (juce::String::fromUTF8 ("extract Caf\xc3\xa9.mp3 -> 200"));

    const auto lines = splitLines (logBytes());
    // Two messages with one break each give two lines apiece, and the last message gives the
    // fifth. Only the first line of a message carries the time, so "second" and "pair" stand
    // alone.
    ASSERT_EQ (lines.size(), 5u);
    EXPECT_TRUE (std::regex_match (lines[0], linePattern));
    EXPECT_EQ (lines[1], "second\r\n");
    EXPECT_TRUE (std::regex_match (lines[2], linePattern));
    EXPECT_EQ (lines[3], "pair\r\n");
    EXPECT_NE (lines[4].find ("Caf\xc3\xa9.mp3 -> 200\r\n"), std::string::npos);

    for (const auto& line : lines)
        EXPECT_EQ (line.find ('\n'), line.size() - 1) << "a bare line feed inside: " << line;
}

TEST_F (Log, SizeLimit)
{
    struct Case { juce::int64 size; bool kept; };

    // Exactly 1000000 bytes is still appended to; one byte more makes the next write start over.
    // The folder is created by hand because the file is filled before writeLog has run.
    for (const auto c : { Case { 1000000, true }, Case { 1000001, false } })
    {
        logFile().getParentDirectory().createDirectory();
        logFile().replaceWithText (juce::String::repeatedString ("x", (int) c.size));
        ASSERT_EQ (logFile().getSize(), c.size);

        writeLog ("next");

        const auto bytes = logBytes();
        if (c.kept)
        {
            EXPECT_GT ((juce::int64) bytes.size(), c.size);
            EXPECT_EQ (bytes.substr (0, 10), "xxxxxxxxxx");
        }
        else
        {
            EXPECT_TRUE (std::regex_match (bytes, linePattern)) << "the new file starts with the line";
        }
    }
}

TEST_F (Log, ThreadsGiveWholeLines)
{
    constexpr int threads = 8, linesEach = 200;
    std::vector<std::thread> writers;

    for (int t = 0; t < threads; ++t)
        writers.emplace_back ([t]
        {
            for (int i = 0; i < linesEach; ++i)
                writeLog ("thread " + juce::String (t) + " line " + juce::String (i));
        });

    for (auto& w : writers)
        w.join();

    const auto lines = splitLines (logBytes());
    // 8 threads with 200 lines each must give 1600 lines. A lost write changes the count, and two
    // interleaved writes break the pattern.
    ASSERT_EQ ((int) lines.size(), threads * linesEach);

    for (const auto& line : lines)
        ASSERT_TRUE (std::regex_match (line, linePattern)) << line;
}

TEST_F (Log, ProcessesAppendWithoutOverwritingEachOther)
{
    constexpr int children = 4, linesEach = 150;
    writeLog ("parent first");

    std::vector<pid_t> pids;

    for (int c = 0; c < children; ++c)
    {
        const auto pid = ::fork();
        ASSERT_GE (pid, 0);

        // The child leaves through _exit, so it neither runs the fixture's destructor on the home
        // it shares with the parent nor carries on with the remaining tests.
        if (pid == 0)
        {
            for (int i = 0; i < linesEach; ++i)
                writeLog ("process " + juce::String (c) + " line " + juce::String (i));

            ::_exit (0);
        }

        pids.push_back (pid);
    }

    // All children must have ended before the log is read. One killed by a signal fails WIFEXITED.
    for (auto pid : pids)
    {
        int status = 0;
        ::waitpid (pid, &status, 0);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    }

    const auto lines = splitLines (logBytes());
    // The parent's own line plus 4 times 150 makes 601.
    ASSERT_EQ ((int) lines.size(), 1 + children * linesEach);

    for (const auto& line : lines)
        ASSERT_TRUE (std::regex_match (line, linePattern)) << line;
}
