/*
 * Gives an ImageBox web addresses, file paths and other text, then checks its picture, the scaled
 * tile it draws and the files left in the downloads folder. Most web tests use the text service
 * that comes with the fixture, while one runs a small socket server to deliver real PNG bytes.
 * Cached and local files are expected to show as soon as the setter returns. Downloads finish
 * later, so those tests wait with a deadline, and tests that expect nothing to happen wait a fixed
 * time before they look.
 */
#include "services/OnlineTestSupport.h"

#include <atomic>

#include "services/DownloadCache.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "ui/ImageBox.h"

using kova::test::OnlineTest;
using kova::test::pollUntil;
using kova::test::StandInService;

namespace
{
// Answers every request on a loopback port with one PNG: the stand-in
// service sends text only, and an image has to arrive as bytes.
class PngServer : private juce::Thread
{
public:
    explicit PngServer (juce::MemoryBlock png) : juce::Thread ("PNG server"), body (std::move (png))
    {
        // Port 0 lets the system pick a free port, so runs side by side do not collide. The thread
        // starts in the constructor body, when the listener, body and counter it uses already
        // exist.
        if (listener.createListener (0, "127.0.0.1"))
            startThread();
    }

    ~PngServer() override
    {
        // The thread has to end before the listener is closed, because run uses the listener.
        // While idle it looks at the exit flag about every 50 ms, well within the 5000 ms allowed.
        signalThreadShouldExit();
        stopThread (5000);
        listener.close();
    }

    juce::String address (const juce::String& path) const
    {
        return "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + "/" + path;
    }
    int requests() const { return served.load(); }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            // The result is 1 when a client is waiting, 0 on a timeout and -1 on an error. Waiting
            // here, not in the blocking waitForNextConnection, is what lets the loop notice the
            // exit flag.
            if (listener.waitUntilReady (true, 50) != 1)
                continue;
            // The returned socket is owned here and closes at the end of each pass, as the
            // Connection: close header promises.
            std::unique_ptr<juce::StreamingSocket> connection (listener.waitForNextConnection());
            if (connection == nullptr)
                continue;

            juce::String request;
            char buffer[1024];
            // A blank line ends the request headers. It may be split between two reads, so the
            // text is gathered and searched as a whole.
            while (! request.contains ("\r\n\r\n") && connection->waitUntilReady (true, 2000) == 1)
            {
                // The false asks for whatever has arrived. Waiting for a full buffer would stall
                // on a request shorter than 1024 bytes.
                const int count = connection->read (buffer, (int) sizeof (buffer), false);
                if (count <= 0)
                    break;
                request += juce::String::fromUTF8 (buffer, count);
            }

            const auto head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + juce::String ((int) body.getSize())
                            + "\r\nConnection: close\r\n\r\n";
            connection->write (head.toRawUTF8(), (int) head.getNumBytesAsUTF8());
            connection->write (body.getData(), (int) body.getSize());
            ++served;
        }
    }

    juce::StreamingSocket listener;
    juce::MemoryBlock body;
    // Written by the server thread and read by the test thread, hence atomic.
    std::atomic<int> served { 0 };
};

// A picture whose left half is red and right half blue.
juce::Image halvesImage (int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::red);
    g.fillRect (0, 0, width / 2, height);
    g.setColour (juce::Colours::blue);
    // The right half takes the odd pixel: a width of 5 gives 2 red columns and 3 blue ones.
    g.fillRect (width / 2, 0, width - width / 2, height);
    return image;
}

juce::MemoryBlock pngOf (const juce::Image& image)
{
    juce::MemoryOutputStream stream;
    juce::PNGImageFormat().writeImageToStream (image, stream);
    return stream.getMemoryBlock();
}

// An ASSERT macro returns from the function it is in, so the function must be void. A failure ends
// this helper but not the test that called it.
void imageBoxWritePng (const juce::File& file, const juce::Image& image)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    // The temporary block lives until the whole expression is done, so its data pointer stays
    // valid during the write.
    ASSERT_TRUE (file.replaceWithData (pngOf (image).getData(), pngOf (image).getSize()));
}

// The limits leave room for colours that shift slightly when the picture is scaled.
bool isReddish (juce::Colour c) { return c.getRed() > 200 && c.getBlue() < 60; }
bool isBluish (juce::Colour c)  { return c.getBlue() > 200 && c.getRed() < 60; }

class ImageBoxTest : public OnlineTest
{
protected:
    ImageBox box;
};
} // namespace

TEST_F (ImageBoxTest, ACachedWebImageIsShownWithoutADownload)
{
    const auto address = url ("news/spring_sale.png");
    const auto cached = getLocalFileForURL (juce::URL (address), false);
    // The underscore in the address becomes a space in the file name. The test stops on a
    // mismatch, since the picture is about to be written to this path.
    ASSERT_EQ (cached, userDownloadsFolder().getChildFile ("news/spring sale.png"));
    imageBoxWritePng (cached, halvesImage (40, 20));

    box.setSize (200, 100);
    box.setImageURL (address);
    // No message loop has run since the address was set, so a cached picture must load within the
    // call itself.
    ASSERT_TRUE (box.getImage().isValid());
    EXPECT_EQ (box.getImage().getBounds(), juce::Rectangle<int> (0, 0, 40, 20));
    // 100 / 20: the shorter sides meet.
    EXPECT_EQ (box.getScaledImage().getBounds(), juce::Rectangle<int> (0, 0, 200, 100));

    const auto shown = kova::test::snapshot (box, "cached");
    EXPECT_TRUE (isReddish (shown.getPixelAt (50, 50))) << shown.getPixelAt (50, 50).toDisplayString (true);
    EXPECT_TRUE (isBluish (shown.getPixelAt (150, 50))) << shown.getPixelAt (150, 50).toDisplayString (true);
    EXPECT_FALSE (box.isFetching());
    EXPECT_TRUE (service->received().empty());
}

TEST_F (ImageBoxTest, AMissingImageIsDownloadedIntoTheCacheAndAskedForOnce)
{
    // The body is text on purpose: it proves that the bytes are stored as received even when they
    // cannot be decoded.
    service->answer ("news/new_art.png", "not really a picture");
    box.setSize (120, 60);
    const auto address = url ("news/new_art.png");
    box.setImageURL (address);
    EXPECT_FALSE (box.getImage().isValid());

    ASSERT_TRUE (service->waitForRequests ("news/new_art.png", 1));
    EXPECT_EQ (service->receivedAt ("news/new_art.png").at (0).method, "GET");
    const auto cached = userDownloadsFolder().getChildFile ("news/new art.png");
    ASSERT_TRUE (pollUntil ([&] { return cached.existsAsFile(); }));
    EXPECT_EQ (cached.loadFileAsString(), "not really a picture");

    // The same address again loads nothing and asks nothing.
    box.setImageURL (address);
    // Gives an unwanted second request time to show up before the requests are counted.
    kova::test::runMessageLoop (200);
    EXPECT_EQ (service->receivedAt ("news/new_art.png").size(), 1u);
    EXPECT_FALSE (box.getImage().isValid()) << "an undecodable file leaves no picture";
}

TEST_F (ImageBoxTest, ADownloadedImageArrivesInTheBox)
{
    PngServer server (pngOf (halvesImage (30, 30)));
    // The shorter side sets the scale: 60 / 30 = 2 makes a tile 60 wide. It is red up to x 29 and
    // blue up to 59, then repeats, so x 70 is 10 into the second tile and red again.
    box.setSize (90, 60);
    box.setImageURL (server.address ("art/cover_01.png"));

    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return box.getImage().isValid(); }, 15000));
    EXPECT_EQ (server.requests(), 1);
    EXPECT_EQ (box.getImage().getBounds(), juce::Rectangle<int> (0, 0, 30, 30));
    EXPECT_EQ (box.getScaledImage().getBounds(), juce::Rectangle<int> (0, 0, 60, 60));
    EXPECT_TRUE (userDownloadsFolder().getChildFile ("art/cover 01.png").existsAsFile());

    const auto shown = kova::test::render (box);
    EXPECT_TRUE (isReddish (shown.getPixelAt (10, 30)));
    EXPECT_TRUE (isBluish (shown.getPixelAt (50, 30)));
    EXPECT_TRUE (isReddish (shown.getPixelAt (70, 30))) << "the picture repeats across the box";
}

TEST_F (ImageBoxTest, ASquareImageCoversTheShorterSideAndTilesAcrossTheLonger)
{
    const auto file = folders.userRoot().getChildFile ("square.png");
    imageBoxWritePng (file, halvesImage (400, 400));

    // The scale is 100 / 400, so a tile is 100 wide and two fit across. Red covers x 0 to 49 and
    // 100 to 149, blue the rest.
    box.setSize (200, 100);
    box.setImageFromFile (file);
    EXPECT_EQ (box.getScaledImage().getBounds(), juce::Rectangle<int> (0, 0, 100, 100));

    const auto shown = kova::test::render (box);
    for (const int x : { 25, 125 })
        EXPECT_TRUE (isReddish (shown.getPixelAt (x, 50))) << x;
    for (const int x : { 75, 175 })
        EXPECT_TRUE (isBluish (shown.getPixelAt (x, 50))) << x;
}

TEST_F (ImageBoxTest, PathsEmptyTextAndOtherTextEachDoTheirOwnThing)
{
    const auto file = folders.userRoot().getChildFile ("impulse.png");
    imageBoxWritePng (file, halvesImage (20, 10));
    box.setSize (40, 40);

    box.setImageURL (file.getFullPathName());
    EXPECT_EQ (box.getImage().getWidth(), 20);

    // The order of the calls matters: the picture loaded from the path must still be there for
    // this text to leave alone and for the empty text to clear.
    box.setImageURL ("no address, no path");
    EXPECT_EQ (box.getImage().getWidth(), 20) << "text that is neither leaves the picture";

    box.setImageURL ({});
    EXPECT_FALSE (box.getImage().isValid());
    EXPECT_FALSE (box.getScaledImage().isValid());
    EXPECT_TRUE (service->received().empty());
}

TEST_F (ImageBoxTest, AHostileAddressIsNeitherFetchedNorWrittenAnywhere)
{
    box.setSize (40, 40);
    // The first path encodes its slashes, the second its dots, and the third goes down one folder
    // but up two.
    for (const auto* path : { "..%2F..%2Fevil.png", "%2e%2e/%2e%2e/evil.png", "a/../../evil.png" })
    {
        box.setImageURL (url (path));
        EXPECT_FALSE (box.getImage().isValid()) << path;
    }
    kova::test::runMessageLoop (300);
    EXPECT_TRUE (service->received().empty());
    // The search starts one level above the user root and goes through all subfolders, so a file
    // that landed just outside the root is found too.
    for (const auto& entry : juce::RangedDirectoryIterator (folders.userRoot().getParentDirectory(), true, "*evil*"))
        ADD_FAILURE() << entry.getFile().getFullPathName();
}

TEST_F (ImageBoxTest, ABoxDyingMidDownloadLeavesNothingRunning)
{
    StandInService::Route slow;
    slow.path = "news/slow.png";
    slow.body = "late";
    slow.bodyDelaySeconds = 2.0; // under way: headers and the first byte are there
    service->setRoute (slow);

    {
        ImageBox dying;
        dying.setImageURL (url ("news/slow.png"));
        // The request has arrived but its body takes 2 seconds, so the box is destroyed at the
        // closing brace while the download is still running.
        ASSERT_TRUE (service->waitForRequests ("news/slow.png", 1));
    }
    // The client died with the box: its download was cancelled, and whatever
    // it had posted finds no box on the message thread.
    const auto target = userDownloadsFolder().getChildFile ("news/slow.png");
    // The 3000 ms wait outlasts the 2 second delay, so a download that was still alive would have
    // had time to write its file. Passing means waiting the full time.
    EXPECT_FALSE (pollUntil ([&] { return target.existsAsFile(); }, 3000));
}
