// test-labels: gui
#include "gui/components/Palette.h"
#include "gui/views/MetadataProgressView.h"
#include "support/ComponentLookup.h"
#include "support/FakeAirplayServer.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>

namespace
{
using tandrel::test::FakeAirplayClient;
using tandrel::test::FakeAirplayServer;
using tandrel::test::findChildNamed;
using Progress = IAirplayClient::Progress;

// Value at which the progress timestamps wrap back to zero in the wrap cases below: a start of
// wrap - 441000 lies 441000 units before a current of 0.
constexpr double wrap = 4294967296.0;

// Throws instead of returning null, so a renamed or missing child fails the test with its name
// rather than crashing on a null reference.
template <typename T>
T& childOf(juce::Component& view, const char* name)
{
    auto* found = findChildNamed<T>(view, name);
    if (found == nullptr)
        throw std::runtime_error(std::string("no child ") + name);
    return *found;
}

// Only title, album and artist are set, and every other field of the response keeps its default.
DaapResponse daap(const char* title, const char* album, const char* artist)
{
    DaapResponse response;
    response.itemName = title;
    response.songAlbum = album;
    response.songArtist = artist;
    return response;
}

/** A view in its row: built, reset to idle, subscribed to a client of the fake server. */
class MetadataProgressViewTest : public ::testing::Test
{
protected:
    // The server member is declared before the client reference, so it is already constructed when
    // connectClient is called on it here.
    MetadataProgressViewTest() : client(server.connectClient(DacpId(0x1234)))
    {
        server.setRestrictedAccessActive(false);
        client.sessionDescription.sessionTitle = "Kitchen";
        // The layout test's bounds are computed for this 518 by 141 size.
        view.setSize(518, 141);
        view.resetToIdle();
    }

    // The view gets the client only when the subscription is non-empty, so a refused subscription
    // leaves the view with no client.
    void subscribe()
    {
        view.subscription = client.subscribe(&view);
        view.client = view.subscription.isEmpty() ? nullptr : &client;
    }

    // Each accessor looks the child up by name on every call, so a renamed child makes any test
    // that uses it throw.
    juce::Label& title() { return childOf<juce::Label>(view, "lblTitle"); }
    juce::Label& subtitle() { return childOf<juce::Label>(view, "lblSubtitle"); }
    juce::Label& elapsed() { return childOf<juce::Label>(view, "lblElapsedTime"); }
    juce::Label& total() { return childOf<juce::Label>(view, "lblTotalTime"); }
    juce::Slider& slider() { return childOf<juce::Slider>(view, "sldProgress"); }

    FakeAirplayServer server;
    FakeAirplayClient& client;
    MetadataProgressView view;
};

// A new view shows "0:00" before resetToIdle, while after the reset the time labels are empty (see
// the idle test).
TEST(MetadataProgressViewNew, ShowsZeroTimesUntilReset)
{
    MetadataProgressView view;
    EXPECT_EQ(childOf<juce::Label>(view, "lblElapsedTime").getText(), "0:00");
    EXPECT_EQ(childOf<juce::Label>(view, "lblTotalTime").getText(), "0:00");
}

TEST_F(MetadataProgressViewTest, IdleShowsSlotTextsInGreyWithoutProgress)
{
    subscribe();
    client.reportDaap(daap("Song", "Album", "Artist"));
    client.reportProgress({ 0.0, 441000.0, 8820000.0 });

    // Resetting after metadata and progress have arrived must drop both, putting the placeholder
    // texts back in disabled grey and blanking the slider and times.
    view.resetToIdle();

    EXPECT_EQ(title().getText(), "Slot");
    EXPECT_EQ(subtitle().getText(), "//");
    EXPECT_EQ(title().findColour(juce::Label::textColourId), Palette::disabled);
    EXPECT_EQ(subtitle().findColour(juce::Label::textColourId), Palette::disabled);
    EXPECT_EQ(slider().getValue(), 0.0);
    EXPECT_EQ(elapsed().getText(), "");
    EXPECT_EQ(total().getText(), "");
}

// Announce updates only the subtitle with the current session title, while the title from the
// earlier DAAP report stays.
TEST_F(MetadataProgressViewTest, AnnounceShowsTheSenderNameAndKeepsTheTitle)
{
    subscribe();
    client.reportDaap(daap("Song", "Album", "Artist"));
    client.sessionDescription.sessionTitle = "Living room";

    client.announce();

    EXPECT_EQ(subtitle().getText(), "Living room");
    EXPECT_EQ(title().getText(), "Song");
}

// With a range of 0 to 1 the slider's value is the played fraction of the track. Disabled, it
// cannot be dragged.
TEST_F(MetadataProgressViewTest, TheProgressBarIsShownButCannotBeMoved)
{
    EXPECT_TRUE(slider().isVisible());
    EXPECT_FALSE(slider().isEnabled());
    EXPECT_EQ(slider().getMinimum(), 0.0);
    EXPECT_EQ(slider().getMaximum(), 1.0);
}

// With the view 518 wide, the labels start at x 10 and are 488 wide, and the slider spans 0 to
// 498. The rows stack at y 40, 70 and 90. The time labels at 113 to 133 overlap the slider's
// bottom 8 pixels and leave 8 pixels below.
TEST_F(MetadataProgressViewTest, LaysTheRowOutFromTheBottomUp)
{
    EXPECT_EQ(title().getBounds(), juce::Rectangle<int>(10, 40, 488, 30));
    EXPECT_EQ(subtitle().getBounds(), juce::Rectangle<int>(10, 70, 488, 20));
    EXPECT_EQ(slider().getBounds(), juce::Rectangle<int>(0, 90, 498, 31));
    EXPECT_EQ(elapsed().getBounds(), juce::Rectangle<int>(10, 113, 478, 20));
    EXPECT_EQ(total().getBounds(), elapsed().getBounds());
}

TEST_F(MetadataProgressViewTest, BothTimesSitOnOneBaselineAtOppositeEnds)
{
    const auto elapsedJustification = elapsed().getJustificationType();
    const auto totalJustification = total().getJustificationType();
    EXPECT_EQ(elapsedJustification.getOnlyVerticalFlags(), totalJustification.getOnlyVerticalFlags());
    EXPECT_EQ(elapsedJustification.getOnlyHorizontalFlags(), juce::Justification::left);
    EXPECT_EQ(totalJustification.getOnlyHorizontalFlags(), juce::Justification::right);
}

// ---------------------------------------------------------------------------------------
TEST_F(MetadataProgressViewTest, NearTheEndAReportStartsTheCountdownThatClearsTheProgress)
{
    // 96 of 100 is past 95 percent, which starts a 5000 ms timer. Calling timerCallback directly
    // avoids waiting; it stops the timer and clears the slider and times but leaves the title and
    // subtitle.
    subscribe();
    client.reportDaap(daap("Song", "Album", "Artist"));
    client.reportProgress({ 0.0, 96.0, 100.0 });
    ASSERT_TRUE(view.isTimerRunning());
    EXPECT_EQ(view.getTimerInterval(), 5000);

    view.timerCallback();

    EXPECT_FALSE(view.isTimerRunning());
    EXPECT_EQ(slider().getValue(), 0.0);
    EXPECT_EQ(elapsed().getText(), "");
    EXPECT_EQ(total().getText(), "");
    EXPECT_EQ(title().getText(), "Song");
    EXPECT_EQ(subtitle().getText(), "Album - Artist");
}

TEST_F(MetadataProgressViewTest, AReportBeforeTheEndStopsTheCountdown)
{
    // Going from 96 percent back to 50 percent stops the running countdown and moves the slider to
    // 0.5.
    subscribe();
    client.reportProgress({ 0.0, 96.0, 100.0 });
    ASSERT_TRUE(view.isTimerRunning());

    client.reportProgress({ 0.0, 50.0, 100.0 });

    EXPECT_FALSE(view.isTimerRunning());
    EXPECT_EQ(slider().getValue(), 0.5);
}

// ---------------------------------------------------------------------------------------
struct SubtitleCase
{
    // Printed by PrintTo and used as the test name's suffix.
    const char* name;
    const char* album;
    const char* artist;
    const char* senderName;
    const char* expected;
};

// Lets googletest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const SubtitleCase& c, std::ostream* os)
{
    *os << c.name;
}

class MetadataSubtitles : public MetadataProgressViewTest, public ::testing::WithParamInterface<SubtitleCase>
{
};

TEST_P(MetadataSubtitles, NameAlbumAndArtistOrElseTheSender)
{
    const auto& c = GetParam();
    client.sessionDescription.sessionTitle = c.senderName;
    subscribe();

    // The subtitle joins album and artist with " - ", falls back to whichever one is present, then
    // to the session title, and otherwise is empty. Once metadata has arrived, both labels use
    // Palette::text.
    client.reportDaap(daap("Song", c.album, c.artist));

    EXPECT_EQ(title().getText(), "Song");
    EXPECT_EQ(subtitle().getText(), c.expected);
    EXPECT_EQ(title().findColour(juce::Label::textColourId), Palette::text);
    EXPECT_EQ(subtitle().findColour(juce::Label::textColourId), Palette::text);
}

INSTANTIATE_TEST_SUITE_P(
    Presence, MetadataSubtitles,
    ::testing::Values(SubtitleCase { "AlbumAndArtist", "Album", "Artist", "Kitchen", "Album - Artist" },
                      SubtitleCase { "AlbumOnly", "Album", "", "Kitchen", "Album" },
                      SubtitleCase { "ArtistOnly", "", "Artist", "Kitchen", "Artist" },
                      SubtitleCase { "NeitherGivesTheSenderName", "", "", "Kitchen", "Kitchen" },
                      SubtitleCase { "NeitherAndNoSenderName", "", "", "", "" }),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
struct ProgressCase
{
    const char* name;
    // Raw start, current and end timestamps as the client reports them.
    Progress progress;
    const char* elapsed;
    const char* total;
    double slider;
    // Whether the end-of-track countdown timer is expected to be running after the report.
    bool countdown;
};

void PrintTo(const ProgressCase& c, std::ostream* os)
{
    *os << c.name << " (" << c.progress.start << ", " << c.progress.current << ", " << c.progress.end << ")";
}

class MetadataProgressFigures : public MetadataProgressViewTest, public ::testing::WithParamInterface<ProgressCase>
{
};

TEST_P(MetadataProgressFigures, ShowTimesFractionAndEndOfTrack)
{
    const auto& c = GetParam();
    subscribe();

    client.reportProgress(c.progress);

    EXPECT_EQ(elapsed().getText(), c.elapsed);
    EXPECT_EQ(total().getText(), c.total);
    EXPECT_NEAR(slider().getValue(), c.slider, 1e-9);
    EXPECT_EQ(view.isTimerRunning(), c.countdown);
}

// The expectations imply 44100 units per second. 441000 of 8820000 is 10 s of 200 s, shown as
// "0:10" and "3:20", with fraction 0.05. Exactly 95 percent starts no countdown, but 96 percent
// does. In the wrapped cases, elapsed is current minus start modulo wrap, so wrap - 220500 after
// wrap - 441000 gives 220500, which is "0:05" and 0.025. A current before the start clamps to 0,
// leaving total 8379000, or "3:10". An empty track reads 0.0 at its start, while 44100 past it
// gives "0:01", fraction 1.0 and a countdown.
INSTANTIATE_TEST_SUITE_P(
    Reports, MetadataProgressFigures,
    ::testing::Values(
        ProgressCase { "TenSecondsIntoThreeTwenty", { 0.0, 441000.0, 8820000.0 }, "0:10", "3:20", 0.05, false },
        ProgressCase { "AtNinetyFivePercent", { 0.0, 95.0, 100.0 }, "0:00", "0:00", 0.95, false },
        ProgressCase { "BeyondNinetyFivePercent", { 0.0, 96.0, 100.0 }, "0:00", "0:00", 0.96, true },
        ProgressCase { "TimestampsWrappedBeforeCurrent",
                       { wrap - 441000.0, 0.0, 8820000.0 - 441000.0 }, "0:10", "3:20", 0.05, false },
        ProgressCase { "TimestampsWrapAfterCurrent",
                       { wrap - 441000.0, wrap - 220500.0, 8820000.0 - 441000.0 }, "0:05", "3:20", 0.025, false },
        ProgressCase { "CurrentBeforeStart", { 441000.0, 0.0, 8820000.0 }, "0:00", "3:10", 0.0, false },
        ProgressCase { "EmptyTrackAtItsStart", { 1000.0, 1000.0, 1000.0 }, "0:00", "0:00", 0.0, false },
        ProgressCase { "EmptyTrackPastItsStart", { 1000.0, 45100.0, 1000.0 }, "0:01", "0:00", 1.0, true }),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
struct TimeCase
{
    const char* name;
    double seconds;
    const char* expected;
};

void PrintTo(const TimeCase& c, std::ostream* os)
{
    *os << c.name << " (" << c.seconds << " s)";
}

class FormatTime : public ::testing::TestWithParam<TimeCase>
{
};

TEST_P(FormatTime, ShowsMinutesAndSecondsWithHoursWhenThereAreAny)
{
    // formatTime is static, so it needs no view or fixture.
    EXPECT_EQ(MetadataProgressView::formatTime(GetParam().seconds), GetParam().expected);
}

// Fractions are truncated, so 59.9 gives "0:59". Hours appear only from 3600 s, so 3605 gives
// "1:00:05", and they never roll over into days: 90000 s gives "25:00:00". Negative values and NaN
// both give "0:00".
INSTANTIATE_TEST_SUITE_P(
    Durations, FormatTime,
    ::testing::Values(TimeCase { "HalfASecond", 0.5, "0:00" }, TimeCase { "OneSecond", 1.0, "0:01" },
                      TimeCase { "AlmostAMinute", 59.9, "0:59" }, TimeCase { "OverAMinute", 61.0, "1:01" },
                      TimeCase { "AlmostAnHour", 3599.9, "59:59" }, TimeCase { "OverAnHour", 3605.0, "1:00:05" },
                      TimeCase { "OverADay", 90000.0, "25:00:00" }, TimeCase { "Negative", -5.0, "0:00" },
                      TimeCase { "NegativeHour", -3605.0, "0:00" },
                      TimeCase { "NotANumber", std::numeric_limits<double>::quiet_NaN(), "0:00" }),
    [](const auto& info) { return std::string(info.param.name); });
} // namespace
