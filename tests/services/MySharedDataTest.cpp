/*
 * Exercises the process-wide shared state: its lifetime, settings and account files, staff
 * matching, online settings, processor registry, MIDI ring and images. getSharedData() hands out
 * shared pointers to one object that dies with its last holder, so a closed block followed by a
 * new call acts as a restart that reads the files back. Local helpers read trees and permission
 * bits straight from disk, to check what was really stored. Account data is saved only once
 * settingsLoaded is true, so the tests that save it set that flag by hand.
 */
#include <gtest/gtest.h>

#include "framework/AutoMod.h"
#include "framework/InternalPlugin.h"
#include "support/TestProcessor.h"
#include "services/API_Adaptor.h"
#include "services/HostEnvironment.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"
#include "support/TestEnvironment.h"

#include <sys/stat.h>
#include <thread>

namespace
{
juce::ValueTree readTree (const juce::File& file)
{
    juce::FileInputStream stream (file);
    return stream.openedOk() ? juce::ValueTree::readFromStream (stream) : juce::ValueTree();
}

// Keeps just the nine read, write and execute bits, so the result compares directly with an octal
// literal such as 0600.
int permissionsOf (const juce::File& file)
{
    struct stat info {};
    ::stat (file.getFullPathName().toRawUTF8(), &info);
    return (int) (info.st_mode & 0777);
}

class MySharedDataTest : public ::testing::Test
{
protected:
    // Holders local to a test body are released before this member is destroyed, so whatever the
    // shared state writes on its way out still lands in that test's own folders.
    kova::test::ScopedDataFolders folders;
};
} // namespace

TEST_F (MySharedDataTest, LivesFromTheFirstHolderToTheLast)
{
    // A weak pointer sees the object's end without delaying it.
    std::weak_ptr<MySharedData> watcher;
    {
        auto first = getSharedData();
        auto second = getSharedData();
        EXPECT_EQ (first.get(), second.get());
        watcher = first;
        // One of two holders lets go here; the other keeps the object alive until the block
        // closes.
        first.reset();
        EXPECT_FALSE (watcher.expired());
    }
    EXPECT_TRUE (watcher.expired());
}

// Worker threads and the message thread ask at once, as a host that creates
// instances on its own threads does; the message thread keeps running its
// loop meanwhile, as it does in a host.
TEST_F (MySharedDataTest, ConcurrentFirstCallersShareOneObject)
{
    constexpr int numThreads = 8;
    std::vector<std::shared_ptr<MySharedData>> results (numThreads);
    std::atomic<bool> go { false };
    std::atomic<int> finished { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < numThreads; ++i)
        threads.emplace_back ([&, i]
        {
            // Spinning on the flag lines the workers up, so that their calls overlap as closely as
            // possible, including the one that has to build the object.
            while (! go.load()) {}
            results[(size_t) i] = getSharedData();
            ++finished;
        });
    go = true;
    const auto onMessageThread = getSharedData();

    const auto end = juce::Time::getMillisecondCounter() + 20000;
    // Running the loop in 5 ms slices lets the message thread serve whatever the workers' calls
    // may post to it. Joining the threads at this point would block it instead.
    while (finished.load() < numThreads && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_EQ (finished.load(), numThreads) << "a caller off the message thread never got the object";
    for (auto& t : threads)
        t.join();

    // The threads are joined before their results are read, so no slot is still being written.
    // Each slot also holds a reference, which rules out that an early object died and a second one
    // took its place.
    for (auto& result : results)
        EXPECT_EQ (result.get(), onMessageThread.get());
    EXPECT_EQ (onMessageThread->commandManager.getNumCommands(), 2) << "built completely, whoever built it";
}

TEST_F (MySharedDataTest, SettingsRoundTripThroughTheFileAndStayPrivate)
{
    {
        auto shared = getSharedData();
        auto settings = shared->getSettings ("FlowFilter");
        settings.setProperty ("topology", 13, nullptr);
        settings.setProperty ("label", "warm", nullptr);
        // setProperty returns the tree it was called on, so the child is made, filled and appended
        // in one expression. With the number and the text above, the file then has to carry an
        // integer, a string and a nested node.
        settings.appendChild (juce::ValueTree ("midiMap").setProperty ("cc", 74, nullptr), nullptr);
        EXPECT_TRUE (shared->saveSettings ("FlowFilter", settings));
        // 0600 means that the owner may read and write, and nobody else may do either. The closing
        // brace then drops the only holder, so the values below come from the file and not from
        // memory.
        EXPECT_EQ (permissionsOf (shared->getSettingsFile ("FlowFilter")), 0600);
    }

    auto reloaded = getSharedData();
    auto settings = reloaded->getSettings ("FlowFilter");
    EXPECT_EQ ((int) settings["topology"], 13);
    EXPECT_EQ (settings["label"].toString(), "warm");
    EXPECT_EQ ((int) settings.getChildWithName ("midiMap")["cc"], 74);
}

TEST_F (MySharedDataTest, EverySettingsTreeIsWrittenWhenTheLastHolderGoes)
{
    // A ValueTree is a handle to shared data, so setting a property on the returned temporary
    // changes the tree that the shared state keeps. The temporary shared pointer lives until the
    // end of this statement, long enough for the change to arrive.
    getSharedData()->getSettings ("Delay").setProperty ("feedback", 0.25, nullptr);
    // the holder above is gone: the destructor wrote the tree
    auto stored = readTree (settingsFolder().getChildFile ("Delay.settings"));
    EXPECT_DOUBLE_EQ ((double) stored["feedback"], 0.25);
}

TEST_F (MySharedDataTest, SettingsFileIsReadOnlyOnTheFirstRequest)
{
    auto shared = getSharedData();
    // This tree is separate from any the shared state has handed out. Saving it before the first
    // getSettings call puts rate 1 in the file for that call to find.
    juce::ValueTree onDisk ("Chorus");
    onDisk.setProperty ("rate", 1, nullptr);
    ASSERT_TRUE (shared->saveSettings ("Chorus", onDisk));

    auto first = shared->getSettings ("Chorus");
    EXPECT_EQ ((int) first["rate"], 1);

    onDisk.setProperty ("rate", 2, nullptr);
    // The save writes the tree it is given and leaves the one already handed out alone: the file
    // now says 2 while memory still says 1.
    ASSERT_TRUE (shared->saveSettings ("Chorus", onDisk));
    auto second = shared->getSettings ("Chorus");
    // Comparing ValueTrees with == asks whether both refer to the same underlying node, not
    // whether their contents match. Plug-ins asking for the same name therefore share their
    // changes.
    EXPECT_EQ (first, second);
    EXPECT_EQ ((int) second["rate"], 1);
}

TEST_F (MySharedDataTest, EmptyOrUnreadableSettingsAreHarmless)
{
    auto shared = getSharedData();
    // An empty name has no settings file: the request yields an invalid tree and the save is
    // refused.
    EXPECT_FALSE (shared->getSettings ({}).isValid());
    EXPECT_FALSE (shared->saveSettings ({}, juce::ValueTree ("x")));

    settingsFolder().createDirectory();
    shared->getSettingsFile ("Garbage").replaceWithText ("not a value tree");
    auto garbage = shared->getSettings ("Garbage");
    // Contents that cannot be parsed give a fresh, valid tree without properties, so a caller can
    // go on to set values without a special case.
    EXPECT_TRUE (garbage.isValid());
    EXPECT_EQ (garbage.getNumProperties(), 0);
}

TEST_F (MySharedDataTest, FailedWriteLeavesTheOldSettingsFile)
{
    auto shared = getSharedData();
    // The temporary file's name is longer than the target's; with a target
    // name near the file-system limit it cannot be created at all.
    const auto longName = juce::String::repeatedString ("S", 240);
    juce::ValueTree original (longName);
    original.setProperty ("keep", "me", nullptr);
    settingsFolder().createDirectory();
    {
        // Written directly, because saveSettings fails for this name. 240 characters plus
        // ".settings" make 249, which still fits the usual limit of 255 bytes for a file name,
        // while the longer temporary name does not.
        juce::FileOutputStream out (shared->getSettingsFile (longName));
        ASSERT_TRUE (out.openedOk());
        original.writeToStream (out);
    }

    juce::ValueTree replacement (longName);
    replacement.setProperty ("keep", "not me", nullptr);
    // The failure is reported to the caller, and it comes before the target is touched, so the old
    // contents can still be read.
    EXPECT_FALSE (shared->saveSettings (longName, replacement));
    EXPECT_EQ (readTree (shared->getSettingsFile (longName))["keep"].toString(), "me");
}

TEST_F (MySharedDataTest, NothingIsWrittenBeforeTheSettingsWereRead)
{
    auto shared = getSharedData();
    const auto userFile = shared->getUserDataFile();
    ASSERT_TRUE (userFile.existsAsFile()) << "a missing user file is created empty";
    EXPECT_EQ (userFile.getSize(), 0);

    // The change stays in memory. While settingsLoaded is false a save returns false and writes
    // nothing, which keeps a barely filled tree from replacing a stored account.
    shared->userData.setProperty ("email", "a@b.example", nullptr);
    EXPECT_EQ (userFile.getSize(), 0);
    EXPECT_FALSE (shared->saveUserData());

    shared->settingsLoaded = true;
    // setBalance stores the value and saves the whole account in one call. The e-mail set earlier
    // therefore goes out with it, and the content folder is added under "directory".
    shared->setBalance (12);
    auto stored = readTree (userFile);
    EXPECT_EQ ((int) stored["balance"], 12);
    EXPECT_EQ (stored["email"].toString(), "a@b.example");
    EXPECT_EQ (stored["directory"].toString(), shared->contentFolder.getFullPathName());
    EXPECT_EQ (permissionsOf (userFile), 0600);
}

// The account file holds the user's e-mail and purchases: it is private from
// the first start on, when rewritten, and also when an earlier build left it
// readable by others.
TEST_F (MySharedDataTest, AccountFileIsPrivateWhenCreatedFoundAndRewritten)
{
    struct Case { const char* name; bool looseFileBefore; };
    for (const auto& c : { Case { "first start", false }, Case { "0644 file from before", true } })
    {
        SCOPED_TRACE (c.name);
        // Each case needs folders of its own, or the second would find the account file left by
        // the first. Declared ahead of the shared state, they also outlast it within the same pass
        // of the loop.
        kova::test::ScopedDataFolders caseFolders;
        const auto userFile = settingsFolder().getChildFile ("user");
        if (c.looseFileBefore)
        {
            juce::ValueTree before ("userData");
            before.setProperty ("id", 5, nullptr);
            ASSERT_TRUE (userFile.create());
            juce::FileOutputStream out (userFile);
            before.writeToStream (out);
            out.flush();
            // The mode is set explicitly because the one a new file gets depends on the process's
            // umask.
            ASSERT_EQ (::chmod (userFile.getFullPathName().toRawUTF8(), 0644), 0);
        }

        auto shared = getSharedData();
        ASSERT_EQ (shared->getUserDataFile(), userFile);
        ASSERT_TRUE (userFile.existsAsFile());
        // Nothing has been saved yet, so making the shared state is enough to create the file
        // privately or to tighten a loose one.
        EXPECT_EQ (permissionsOf (userFile), 0600);
        // An account without an id reads as -1. The 5 shows that the older file was also read, not
        // merely tightened or replaced.
        EXPECT_EQ (shared->getUserId(), c.looseFileBefore ? 5 : -1);

        // Loosened once more, so that 0600 after the next save has to come from the rewrite and
        // not from the start.
        ASSERT_EQ (::chmod (userFile.getFullPathName().toRawUTF8(), 0644), 0);
        shared->settingsLoaded = true;
        shared->setBalance (9);
        EXPECT_EQ ((int) readTree (userFile)["balance"], 9);
        EXPECT_EQ (permissionsOf (userFile), 0600);
    }
}

TEST_F (MySharedDataTest, LooseSettingsFilesBecomePrivateWhenReadAndWhenRewritten)
{
    const auto file = settingsFolder().getChildFile ("Reverb.settings");
    juce::ValueTree onDisk ("Reverb");
    onDisk.setProperty ("size", 0.75, nullptr);
    ASSERT_TRUE (file.create());
    {
        juce::FileOutputStream out (file);
        onDisk.writeToStream (out);
    }
    // The file is made readable by others before the shared state exists, as an older file might
    // be found.
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0644), 0);

    auto shared = getSharedData();
    auto settings = shared->getSettings ("Reverb");
    EXPECT_DOUBLE_EQ ((double) settings["size"], 0.75);
    // Reading the settings narrows the mode by itself, since no save has happened yet.
    EXPECT_EQ (permissionsOf (file), 0600);

    // Opened up again so that the save is checked separately from the read.
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0644), 0);
    settings.setProperty ("size", 0.5, nullptr);
    ASSERT_TRUE (shared->saveSettings ("Reverb", settings));
    EXPECT_DOUBLE_EQ ((double) readTree (file)["size"], 0.5);
    EXPECT_EQ (permissionsOf (file), 0600);
}

TEST_F (MySharedDataTest, UserDataIsReadBackWithItsContentFolder)
{
    const auto content = folders.userRoot().getChildFile ("MyContent");
    content.createDirectory();
    {
        auto shared = getSharedData();
        // No save is called in this block. With the flag set, the destructor writes the account at
        // the closing brace, and that is how the id and the folder reach the file.
        shared->settingsLoaded = true;
        shared->contentFolder = content;
        shared->userData.setProperty ("id", 7, nullptr);
    }
    auto shared = getSharedData();
    EXPECT_EQ (shared->getUserId(), 7);
    EXPECT_EQ (shared->contentFolder, content);
}

TEST_F (MySharedDataTest, LogoutEmptiesTheAccountAndKeepsOnlyTheFolder)
{
    auto shared = getSharedData();
    shared->settingsLoaded = true;
    shared->userData.setProperty ("id", 3, nullptr);
    shared->userData.setProperty ("email", "a@b.example", nullptr);
    // A child node gives logout something to clear besides properties.
    shared->userData.appendChild (juce::ValueTree ("purchases"), nullptr);

    shared->logout();
    EXPECT_FALSE (shared->isLoggedIn());
    // Without an e-mail the getter answers with a placeholder instead of an empty string.
    EXPECT_EQ (shared->getUserEmail(), MySharedData::placeholderUserEmail);

    auto stored = readTree (shared->getUserDataFile());
    // Counting the properties shows that the account fields are removed, not just blanked. The
    // folder stays because it belongs to the installation and not to the account.
    EXPECT_EQ (stored.getNumProperties(), 1);
    EXPECT_TRUE (stored.hasProperty ("directory"));
    EXPECT_EQ (stored.getNumChildren(), 0);
}

TEST_F (MySharedDataTest, RepeatedAnswersReplaceTheirFieldsAndBringNoChildren)
{
    auto shared = getSharedData();
    juce::ValueTree answer ("response");
    answer.setProperty ("id", 42, nullptr).setProperty ("name", "Ada", nullptr);
    answer.appendChild (juce::ValueTree ("owned").setProperty ("count", 1, nullptr), nullptr);

    // Called twice with the same tree, whose name changes in between. The second answer overwrites
    // the first field by field, and the "owned" child is left out both times, so children cannot
    // pile up with repeated answers.
    shared->setUserData (answer);
    answer.setProperty ("name", "Bea", nullptr);
    shared->setUserData (answer);

    EXPECT_EQ (shared->getUserId(), 42);
    EXPECT_EQ (shared->getUserName(), "Bea");
    EXPECT_EQ (shared->userData.getNumChildren(), 0);
}

// Only the account fields the program reads are kept, in memory and in the
// private account file; the session token is kept apart from them (no page
// can show it), in the file only, and goes with requests.
TEST_F (MySharedDataTest, OnlyAccountFieldsOfAnAnswerAreKeptAndSaved)
{
    {
        auto shared = getSharedData();
        shared->settingsLoaded = true;
        juce::ValueTree answer ("response");
        // One answer mixes fields to keep, credentials and an unknown field to drop, and a userURL
        // of 100,000 characters. It also carries session_token and directory, which are handled
        // apart from the rest.
        answer.setProperty ("id", 7, nullptr).setProperty ("email", "ada@example.com", nullptr)
              .setProperty ("name", "Ada", nullptr).setProperty ("user_name", "ada", nullptr)
              .setProperty ("userHeadline", "Sound designer", nullptr)
              .setProperty ("password", "hunter2", nullptr).setProperty ("api_key", "k-123", nullptr)
              .setProperty ("session_id", "s-456", nullptr).setProperty ("jwt", "eyJ.x.y", nullptr)
              .setProperty ("access_token", "abc", nullptr).setProperty ("favourite_colour", "teal", nullptr)
              .setProperty ("userURL", juce::String::repeatedString ("x", 100000), nullptr)
              .setProperty ("session_token", "tok-789", nullptr).setProperty ("directory", "/etc", nullptr);
        answer.appendChild (juce::ValueTree ("session").setProperty ("token", "jkl", nullptr), nullptr);
        shared->setUserData (answer);
        shared->setBalance (3); // saves the account file

        // setUserData passes the token to API_Adaptor, which holds it statically, outside the
        // userData tree.
        EXPECT_EQ (API_Adaptor::getSessionToken(), "tok-789");
        const auto stored = readTree (shared->getUserDataFile());
        // Memory and file get the same checks, because the filter has to hold for both. They
        // differ in the session token alone, which is checked after the loop.
        for (const auto& tree : { shared->userData, stored })
        {
            EXPECT_EQ ((int) tree["id"], 7);
            EXPECT_EQ (tree["email"].toString(), "ada@example.com");
            EXPECT_EQ (tree["name"].toString(), "Ada");
            EXPECT_EQ (tree["userHeadline"].toString(), "Sound designer");
            EXPECT_EQ ((int) tree["balance"], 3);
            for (const auto* dropped : { "password", "api_key", "session_id", "jwt", "access_token", "favourite_colour", "userURL" })
                EXPECT_FALSE (tree.hasProperty (dropped)) << dropped;
            EXPECT_EQ (tree.getNumChildren(), 0);
            EXPECT_NE (tree["directory"].toString(), "/etc") << "the content folder is not an answer's to set";
        }
        EXPECT_FALSE (shared->userData.hasProperty ("session_token")) << "no page can show the session";
        EXPECT_EQ (stored["session_token"].toString(), "tok-789");
        EXPECT_EQ (permissionsOf (shared->getUserDataFile()), 0600);
        // The caller's tree shares its node with any copy of the handle, so removing unwanted
        // parts in place would have changed it here too.
        EXPECT_FALSE (answer.getChildWithName ("session")["token"].isVoid()) << "the caller's answer is left alone";
    }
    // The token is static and could outlive the object. Seeing it empty at this point means that
    // the value found after the next start was read from the file.
    EXPECT_TRUE (API_Adaptor::getSessionToken().isEmpty()) << "the session ends with its shared state";

    // The next start reads the account and its session back; logging out ends both.
    auto shared = getSharedData();
    shared->settingsLoaded = true;
    EXPECT_EQ (shared->getUserId(), 7);
    EXPECT_EQ (API_Adaptor::getSessionToken(), "tok-789");
    EXPECT_FALSE (shared->userData.hasProperty ("session_token"));
    // Logging out has to clear the token in two places, the static client and the account file.
    // Were it left in the file, the next start would bring the session back.
    shared->logout();
    EXPECT_TRUE (API_Adaptor::getSessionToken().isEmpty());
    EXPECT_FALSE (readTree (shared->getUserDataFile()).hasProperty ("session_token"));
}

// An account file of an earlier build, with more in it than the account
// fields, is read through the same allow-list.
TEST_F (MySharedDataTest, AnOldAccountFileGivesOnlyItsAccountFields)
{
    // Written before the first getSharedData call, because the account is read when the shared
    // state is made.
    juce::ValueTree before ("userData");
    before.setProperty ("id", 5, nullptr).setProperty ("api_key", "old-key", nullptr)
          .setProperty ("jwt", "old.jwt", nullptr).setProperty ("email", "e@example.com", nullptr);
    before.appendChild (juce::ValueTree ("cache"), nullptr);
    const auto userFile = settingsFolder().getChildFile ("user");
    ASSERT_TRUE (userFile.create());
    {
        juce::FileOutputStream out (userFile);
        before.writeToStream (out);
    }

    auto shared = getSharedData();
    EXPECT_EQ (shared->getUserId(), 5);
    EXPECT_EQ (shared->getUserEmail(), "e@example.com");
    EXPECT_FALSE (shared->userData.hasProperty ("api_key"));
    EXPECT_FALSE (shared->userData.hasProperty ("jwt"));
    EXPECT_EQ (shared->userData.getNumChildren(), 0);
    shared->settingsLoaded = true;
    // Saving writes the filtered tree over the old file, so the dropped fields disappear from disk
    // as well as from memory.
    ASSERT_TRUE (shared->saveUserData());
    EXPECT_FALSE (readTree (userFile).hasProperty ("api_key"));
}

TEST_F (MySharedDataTest, AccountQueries)
{
    auto shared = getSharedData();
    auto& user = shared->userData;

    EXPECT_FALSE (shared->isLoggedIn());
    // A missing id and an id of -1 both count as logged out; 5 counts as logged in.
    user.setProperty ("id", -1, nullptr);
    EXPECT_FALSE (shared->isLoggedIn());
    user.setProperty ("id", 5, nullptr);
    EXPECT_TRUE (shared->isLoggedIn());

    EXPECT_EQ (shared->getUserName(), "");
    // The name is looked up in order: "name" wins, "user_name" stands in when it is absent, and
    // without either the result is empty.
    user.setProperty ("user_name", "ada_l", nullptr);
    EXPECT_EQ (shared->getUserName(), "ada_l");
    user.setProperty ("name", "Ada", nullptr);
    EXPECT_EQ (shared->getUserName(), "Ada");
}

TEST_F (MySharedDataTest, StaffIdentitiesComeFromTheSettingsOnly)
{
    auto shared = getSharedData();
    shared->userData.setProperty ("email", "dev@quillon.example", nullptr);
    EXPECT_FALSE (shared->isStaffUser()) << "no identities are built in";

    // This handle refers to the live settings tree, so the identities set below take effect at the
    // next isStaffUser call without a save.
    auto settings = shared->getSettings (MySharedData::productSettingsName);
    // Split at its separators, this text leaves nothing but blanks. A blank entry used as a search
    // text would be found in every address.
    settings.setProperty (MySharedData::staffIdentitiesKey, " , ;", nullptr);
    EXPECT_FALSE (shared->isStaffUser()) << "empty entries must not match every address";

    settings.setProperty (MySharedData::staffIdentitiesKey, "ops@other.example, @quillon.example", nullptr);
    EXPECT_TRUE (shared->isStaffUser());
    shared->userData.setProperty ("email", "dev@QUILLON.example", nullptr);
    EXPECT_FALSE (shared->isStaffUser());
}

// Staff rights follow the whole address or the whole domain, never a piece
// of the address that merely holds an identity's text.
TEST_F (MySharedDataTest, StaffIdentitiesMatchWholeAddressesOrDomainsOnly)
{
    auto shared = getSharedData();
    auto settings = shared->getSettings (MySharedData::productSettingsName);
    settings.setProperty (MySharedData::staffIdentitiesKey, "ops@other.example, @quillon.example", nullptr);

    struct Case { const char* email; bool staff; };
    const Case cases[] = {
        { "dev@quillon.example", true },
        { "ops@other.example", true },
        { "dev@quillon.example.attacker.net", false },
        { "dev@evilquillon.example", false },
        { "quillon.example@attacker.net", false },
        { "dev@quillon.example@attacker.net", false },
        { "x@attacker.net@quillon.example", false },
        { "@quillon.example", false },
        { "shops@other.example", false },
        { "ops@other.example.net", false },
        { "xops@other.example", false },
        { "", false },
    };
    for (const auto& c : cases)
    {
        shared->userData.setProperty ("email", c.email, nullptr);
        EXPECT_EQ (shared->isStaffUser(), c.staff) << c.email;
    }
    // Removing the property is a different input from the empty string in the table: the lookup
    // now finds no value at all.
    shared->userData.removeProperty ("email", nullptr);
    EXPECT_FALSE (shared->isStaffUser()) << "signed out";
}

// The online client's address and the crash-log consent come from the
// product's settings file when the shared state is made.
TEST_F (MySharedDataTest, OnlineSettingsReachTheClientAtStart)
{
    struct Case
    {
        const char* address;
        bool consent;
        const char* expectedAddress;
    };
    // An accepted address gains a closing slash if it lacks one, so that request paths can be
    // appended to it. A refused address leaves the client with an empty one, just like an address
    // that was not set.
    const Case cases[] = {
        { "https://service.example/api", true, "https://service.example/api/" },
        { "http://service.example/api/", false, "" }, // refused: plain http elsewhere
        { "", false, "" },
    };
    for (const auto& c : cases)
    {
        {
            // This first holder exists to write the product's settings file. It has to be gone
            // before the second one is made, or getSharedData would return the same object and
            // read nothing.
            auto shared = getSharedData();
            auto settings = shared->getSettings (MySharedData::productSettingsName);
            settings.setProperty (MySharedData::serviceAddressKey, c.address, nullptr);
            settings.setProperty (MySharedData::crashReportsAllowedKey, c.consent, nullptr);
            ASSERT_TRUE (shared->saveSettings (MySharedData::productSettingsName, settings));
        }
        // What the writing shared state applied from the older file is forgotten.
        API_Adaptor::setServiceAddress ({});
        // Set to the opposite of the expected value, so a start that fails to apply the stored
        // consent cannot pass by luck.
        API_Adaptor::setCrashReportsAllowed (! c.consent);

        auto shared = getSharedData(); // read from the file
        EXPECT_EQ (API_Adaptor::getServiceAddress(), c.expectedAddress) << c.address;
        EXPECT_EQ (API_Adaptor::areCrashReportsAllowed(), c.consent) << c.address;
    }
    // The client's settings are static and outlive the shared state, so they are put back for the
    // tests that run later.
    API_Adaptor::setServiceAddress ({});
    API_Adaptor::setCrashReportsAllowed (false);
}

TEST (SamplesPerBar, FollowsRateTempoAndMeter)
{
    using Position = juce::AudioPlayHead::PositionInfo;
    auto position = [] (double bpm, int numerator)
    {
        Position p;
        p.setBpm (bpm);
        p.setTimeSignature (juce::AudioPlayHead::TimeSignature { numerator, 4 });
        return juce::Optional<Position> (p);
    };

    struct Case { double rate; juce::Optional<Position> position; int expected; };
    // The length is rate * 60 / bpm * beats. 48000 Hz at 120 BPM gives 24000 samples a beat and
    // 96000 for four; 44100 Hz at 90 BPM gives 29400 and 88200 for three. The beats are held
    // between 2 and 20. Without a meter, or with a rate or tempo of zero, the answer falls back to
    // 44100.
    const Case cases[] = {
        { 48000.0, position (120.0, 4), 96000 },
        { 48000.0, position (120.0, 1), 48000 },  // a one-beat bar counts as two
        { 48000.0, position (120.0, 64), 480000 }, // capped at 20 beats
        { 44100.0, position (90.0, 3), 88200 },
        { 48000.0, juce::Optional<Position> (Position()), 44100 }, // no time signature
        { 0.0, position (120.0, 4), 44100 },
        { 48000.0, position (0.0, 4), 44100 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MySharedData::computeSamplesPerBar (c.rate, c.position), c.expected);

    // This test does not use the fixture, so it needs its own data folders before it asks for the
    // shared state.
    kova::test::ScopedDataFolders folders;
    auto shared = getSharedData();
    EXPECT_EQ (shared->getSampleRate(), 44100.0f) << "the device default until prepared";
    // A prepared rate takes precedence over the device's, and the bar length below follows it:
    // 24000 samples a beat times four.
    shared->preparedSampleRate = 48000.0f;
    EXPECT_EQ (shared->getSampleRate(), 48000.0f);
    EXPECT_EQ (shared->getSamplesPerBar(), 96000) << "a new play head runs 4/4 at 120 BPM";
}

TEST_F (MySharedDataTest, RegistryKeepsEachLiveProcessorOnce)
{
    auto shared = getSharedData();
    {
        // The constructor registers the processor and its destruction takes it out again, so the
        // explicit call below is a second registration and must not add a second entry.
        kova::test::PassThroughProcessor processor;
        shared->registerInternalPlugin (&processor); // again, as marking it main does
        EXPECT_EQ (shared->getLivePlugins().size(), 1);
        EXPECT_EQ (shared->getLivePlugins()[0], &processor);
    }
    EXPECT_TRUE (shared->getLivePlugins().isEmpty());
}

TEST_F (MySharedDataTest, ValidationHostsKeepNoRegistry)
{
    // auvaltool is the macOS program that validates Audio Units. The name is set before the shared
    // state and the processor are made, so both start up under it.
    HostEnvironment::setExecutableNameOverride ("auvaltool");
    {
        auto shared = getSharedData();
        kova::test::PassThroughProcessor processor;
        EXPECT_TRUE (shared->getLivePlugins().isEmpty());
    }
    // Cleared after the block, so the processor and the shared state are torn down under the same
    // host name they were made with, and later tests see the real one.
    HostEnvironment::setExecutableNameOverride ({});
}

TEST_F (MySharedDataTest, MidiRingKeepsTheNewestShortMessages)
{
    auto shared = getSharedData();
    for (int note = 0; note < 25; ++note)
        shared->addRecentMidiMessage (juce::MidiMessage::noteOn (2, note, (juce::uint8) 100));
    // With its start and end bytes this message is 12 bytes long, too long for the ring. If it
    // were stored, it would push out the oldest note and shift the sequence checked below.
    const juce::uint8 sysex[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
    shared->addRecentMidiMessage (juce::MidiMessage::createSysExMessage (sysex, (int) sizeof (sysex)));

    const auto recent = shared->getRecentMidiMessages();
    ASSERT_EQ (recent.size(), MySharedData::recentMidiCapacity);
    // The messages come oldest first. Of notes 0 to 24 the first five have been overwritten, so
    // entry 0 is note 5 and the last entry is note 24.
    for (int i = 0; i < recent.size(); ++i)
        EXPECT_EQ (recent[i].getNoteNumber(), 5 + i);
}

TEST_F (MySharedDataTest, SharedImagesAreBuilt)
{
    auto shared = getSharedData();
    // The glow is a single-channel mask, so its alpha is all it carries. It peaks at the centre,
    // (64, 64), and has nearly faded out by column 1.
    ASSERT_EQ (shared->glowImage.getWidth(), 128);
    EXPECT_EQ (shared->glowImage.getFormat(), juce::Image::SingleChannel);
    EXPECT_EQ (shared->glowImage.getPixelAt (64, 64).getAlpha(), 255) << "opaque in the middle";
    EXPECT_LT (shared->glowImage.getPixelAt (1, 64).getAlpha(), 20) << "faint at the edge";
    EXPECT_EQ (shared->glowImage.getPixelAt (0, 0).getAlpha(), 0) << "rounded corners";
    ASSERT_EQ (shared->grainImage.getWidth(), 256);
    EXPECT_EQ (shared->grainImage.getPixelAt (10, 10).getAlpha(), 255);
}

TEST_F (MySharedDataTest, SelectingAModulatorAnnouncesOnlyChanges)
{
    struct Counter : juce::ChangeListener
    {
        int changes = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++changes; }
    } counter;

    auto shared = getSharedData();
    shared->addChangeListener (&counter);
    // A ChangeBroadcaster delivers its messages asynchronously, so the count is not up to date
    // until the message loop has run.
    auto settle = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (30); };

    AutoMod::Ptr modulator (new AutoMod());
    shared->setSelectedModulator (modulator.get());
    settle();
    EXPECT_EQ (shared->getSelectedModulator(), modulator.get());
    EXPECT_EQ (counter.changes, 1);

    shared->setSelectedModulator (modulator.get());
    settle();
    EXPECT_EQ (counter.changes, 1) << "the same modulator again is no change";

    // This pointer is the sole owner here, so clearing it deletes the modulator. The shared state
    // must therefore not keep the object alive, nor hand out a dangling pointer.
    modulator = nullptr;
    EXPECT_EQ (shared->getSelectedModulator(), nullptr) << "a deleted modulator reads as none";

    // The counter is a local variable, so it leaves the listener list before it goes out of scope.
    shared->removeChangeListener (&counter);
}
