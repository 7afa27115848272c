#pragma once

#include <gtest/gtest.h>

#include "services/API_Adaptor.h"
#include "services/KovaConstants.h"
#include "services/StandInService.h"
#include "support/TestEnvironment.h"

#include <functional>
#include <memory>
#include <mutex>

namespace kova::test
{
// One stand-in service for a suite; for each test fresh data folders, the
// service as the client's base address, empty account data and a record of
// the texts shown to the user.
class OnlineTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { service = std::make_unique<StandInService>(); }
    static void TearDownTestSuite() { service.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE (service != nullptr && service->isRunning()) << "the stand-in service did not start";
        service->reset();
        ASSERT_TRUE (API_Adaptor::setServiceAddress (service->baseAddress()));
        savedUserData = apiUserData;
        apiUserData = juce::ValueTree ("userData");
        API_Adaptor::resetModuleFlagsForTesting();
        API_Adaptor::setCrashReportsAllowed (false);
        API_Adaptor::setMessageHandler ([this] (const juce::String& text)
        {
            const std::lock_guard<std::mutex> lock (messagesMutex);
            messages.add (text);
        });
    }

    void TearDown() override
    {
        API_Adaptor::setMessageHandler ({});
        API_Adaptor::setServiceAddress ({});
        apiUserData = savedUserData;
    }

    juce::StringArray shownMessages()
    {
        const std::lock_guard<std::mutex> lock (messagesMutex);
        return messages;
    }

    void logIn (int id, const juce::String& email)
    {
        apiUserData.setProperty ("id", id, nullptr);
        apiUserData.setProperty ("email", email, nullptr);
    }

    juce::String url (const juce::String& path) const { return service->baseAddress() + path; }

    // How long `work` took, in milliseconds.
    static double millisecondsOf (const std::function<void()>& work)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        work();
        return juce::Time::getMillisecondCounterHiRes() - start;
    }

    // The stand-in service down: requests go to a loopback port on which
    // nothing listens (a port just taken and given back), so every request
    // is refused at once. SetUp points the next test at the service again.
    static void takeServiceDown()
    {
        int port = 0;
        {
            juce::StreamingSocket probe;
            if (probe.createListener (0, "127.0.0.1"))
                port = probe.getBoundPort();
        }
        ASSERT_GT (port, 0);
        ASSERT_TRUE (API_Adaptor::setServiceAddress ("http://127.0.0.1:" + juce::String (port) + "/"));
    }

    static bool waitUntilIdle (API_Adaptor& client)
    {
        // Downloads run on after the worker hands them over: idle means none is in flight either.
        return pollUntil ([&] { return client.getNumQueuedRequests() == 0 && ! client.isThreadRunning()
                                       && client.getNumTransfers() == 0; });
    }

    // Idle, and no download task still writing.
    static bool waitForDownloads (API_Adaptor& client)
    {
        return waitUntilIdle (client) && pollUntil ([&] { return ! client.isDownloading ({}); });
    }

    // Runs `call` on a fresh client and gives what reached `path` once the
    // client has sent everything it queued.
    std::vector<StandInService::Received> sent (const std::function<void (API_Adaptor&)>& call, const juce::String& path)
    {
        service->reset();
        API_Adaptor client;
        call (client);
        waitUntilIdle (client);
        return service->receivedAt (path);
    }

    juce::File makeFile (const juce::String& name, const juce::String& content)
    {
        auto file = folders.userRoot().getChildFile (name);
        file.create();
        file.replaceWithText (content);
        return file;
    }

    // One row of a table of requests: what it calls, where it goes and the
    // fields it must send, in order.
    struct RequestCase
    {
        const char* what;
        std::function<void (API_Adaptor&)> call;
        const char* path;
        juce::StringArray fields;
    };

    void expectFields (const RequestCase& c)
    {
        const auto got = sent (c.call, c.path);
        ASSERT_EQ (got.size(), 1u) << c.what;
        EXPECT_EQ (got[0].fieldNames(), c.fields) << c.what;
    }

    static inline std::unique_ptr<StandInService> service;
    ScopedDataFolders folders;

private:
    juce::ValueTree savedUserData;
    std::mutex messagesMutex;
    juce::StringArray messages;
};
} // namespace kova::test
