#include "standalone/MainWindow.h"

#include "gui/components/PopupViewContainer.h"
#include "standalone/NativeClientArea.h"

#include <optional>
#include <utility>

namespace
{
// After a restore, the window is watched for a while: a window manager frames and places
// a new window some time after it was asked to show it, and may put the frame, not the
// client area, where the window asked to be.
constexpr int settleIntervalMs = 40;
// A busy machine's window manager can take seconds to frame a new window; one that gives
// no frame size is watched this long.
constexpr int settleTicksAtMost = 10'000 / settleIntervalMs;
// A window that stays where it was put for this long, framed or with no window manager to
// frame it, has settled.
constexpr int stableTicks = 3;
constexpr int correctionsAtMost = 5;
// A request that the window manager has not carried out after this long is made again.
constexpr int reaskTicks = 5;
// Between settlings the window looks this often whether a window manager framed it anew
// without moving it, which the framework does not report.
constexpr int watchIntervalMs = 500;
// A restored area of which less than this shows on any screen is moved onto one.
constexpr int minimumVisibleArea = 32 * 32;

struct Placement
{
    bool fullScreen = false;
    juce::Rectangle<int> area;
};

bool isWholeNumber(const juce::String& token)
{
    const auto digits = token.startsWithChar('-') ? token.substring(1) : token;
    return digits.isNotEmpty() && digits.containsOnly("0123456789");
}

/** "x y w h", optionally after "fs"; whatever follows the area (the framework's frame
    size) is ignored: the area is the client area either way. */
std::optional<Placement> parsePlacement(const juce::String& text)
{
    juce::StringArray tokens;
    tokens.addTokens(text, false);
    tokens.trim();
    tokens.removeEmptyStrings();

    Placement placement;
    placement.fullScreen = tokens[0].startsWithIgnoreCase("fs");
    const int first = placement.fullScreen ? 1 : 0;
    if (tokens.size() < first + 4)
        return std::nullopt;
    for (int i = first; i < first + 4; ++i)
        if (!isWholeNumber(tokens[i]))
            return std::nullopt;

    placement.area = { tokens[first].getIntValue(), tokens[first + 1].getIntValue(), tokens[first + 2].getIntValue(),
                       tokens[first + 3].getIntValue() };
    if (placement.area.isEmpty())
        return std::nullopt;
    return placement;
}

/** The popup shown in the window, if any. */
PopupView* shownPopupIn(juce::Component& component)
{
    if (auto* container = dynamic_cast<PopupViewContainer*>(&component))
        if (auto* shown = container->getShownPopupView(); shown != nullptr && shown->isShowing())
            return shown;
    for (auto* child : component.getChildren())
        if (auto* shown = shownPopupIn(*child))
            return shown;
    return nullptr;
}

juce::Rectangle<int> withinSizeLimits(juce::Rectangle<int> area)
{
    return area.withSize(juce::jlimit(MainWindow::minimumWidth, MainWindow::maximumSize, area.getWidth()),
                         juce::jlimit(MainWindow::minimumHeight, MainWindow::maximumSize, area.getHeight()));
}

/** The area as it is when enough of it shows on a screen; otherwise moved (and shrunk if
    need be) into the usable area of the screen nearest to it. */
juce::Rectangle<int> onAScreen(juce::Rectangle<int> area)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    auto shown = displays.getRectangleList(true);
    shown.clipTo(area);
    const auto visible = shown.getBounds();
    if (visible.getWidth() * visible.getHeight() >= minimumVisibleArea)
        return area;

    const auto* display = displays.getDisplayForRect(area);
    if (display == nullptr)
        return area;
    const auto screen = display->userArea;
    area.setSize(juce::jmin(area.getWidth(), screen.getWidth()), juce::jmin(area.getHeight(), screen.getHeight()));
    area.setPosition(juce::jlimit(screen.getX(), screen.getRight() - area.getWidth(), area.getX()),
                     juce::jlimit(screen.getY(), screen.getBottom() - area.getHeight(), area.getY()));
    return area;
}
} // namespace

MainWindow::MainWindow(const juce::String& name, juce::Component* ownedContent)
    : juce::DocumentWindow(name,
                           juce::LookAndFeel::getDefaultLookAndFeel().findColour(
                               juce::ResizableWindow::backgroundColourId),
                           juce::DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar(true);
    setContentOwned(ownedContent, true);
    setResizable(true, true);
    centreWithSize(getWidth(), getHeight());
    // The limits are the client area's, as the window manager applies them.
    clientAreaLimits.setMinimumOnscreenAmounts(0x10000, 16, 24, 16);
    setConstrainer(&clientAreaLimits);
    startTimer(watchIntervalMs);
}

MainWindow::~MainWindow()
{
    stopTimer();
    // The constrainer is a member: the framework's window, destroyed after it, lets go.
    setConstrainer(nullptr);
}

void MainWindow::closeButtonPressed()
{
    if (onClose)
        onClose();
}

bool MainWindow::keyPressed(const juce::KeyPress& key)
{
#if !JUCE_MAC
    // macOS quits from the application menu; elsewhere the window offers the same key.
    if (key == juce::KeyPress('q', juce::ModifierKeys::commandModifier, 0))
    {
        if (auto* application = juce::JUCEApplicationBase::getInstance())
            application->systemRequestedQuit();
        return true;
    }
#endif
    return juce::DocumentWindow::keyPressed(key);
}

void MainWindow::focusGained(FocusChangeType)
{
    // The window system's news that the window has the keyboard can come after a popup
    // inside took it or tried to (the popup shown at start), and in one batch with the
    // next key; the framework then gives the keyboard to the window itself. It goes to the
    // shown popup at once, before that key is handled, so that Escape closes the popup.
    if (auto* popup = shownPopupIn(*this))
        popup->grabKeyboardFocus();
}

void MainWindow::moved()
{
    juce::DocumentWindow::moved();
    noteNormalArea();
}

void MainWindow::resized()
{
    juce::DocumentWindow::resized();
    noteNormalArea();
}

void MainWindow::noteNormalArea(bool watching)
{
    auto* peer = isOnDesktop() ? getPeer() : nullptr;
    if (peer == nullptr)
        return;

    // Once the window manager has framed the window, it is told the limits with the frame
    // added, which it takes off again.
    if (const auto frame = peer->getFrameSizeIfPresent(); frame && *frame != clientAreaLimits.getFrame())
    {
        clientAreaLimits.setFrame(*frame);
        NativeClientArea::updateSizeLimits(*this);
    }

    const auto framing = currentFraming();
    if (framing)
        reportUnreportedFrame(*framing);

    const auto shown = normalAreaShown();
    if (!shown)
        return;

    if (framing && isVisible() && !settling)
    {
        // The user moves a window in its frame, which stays as it is; a window manager that
        // leaves, restarts or comes takes the window out of its frame or frames it anew (the
        // new frame may even get the old one's number), and may leave the client area off by
        // as much as the frame. A window manager draws the first frame around a new window
        // in steps, and places it as it likes: a framing counts once it has held for a
        // while.
        if (normalFraming && normalFraming->window != framing->window)
            trustedFraming = false;
        if (trustedFraming && normalFraming && *framing != *normalFraming && !normalArea.isEmpty()
            && *shown != normalArea)
        {
            // A window manager that leaves puts the window where its frame was, so that the
            // next one frames it in the same place; until one does, it stays there.
            settleAt(normalArea, normalFraming->frame);
            return;
        }
        if (watching && normalFraming && *framing == *normalFraming && framing->framed)
            trustedFraming = true;
        normalFraming = framing;
    }

    rememberNormalArea(*shown);
}

std::optional<juce::Rectangle<int>> MainWindow::normalAreaShown()
{
    if (isMinimised() || isFullScreen() || NativeClientArea::isMaximised(*this))
        return std::nullopt;
    const auto shown = NativeClientArea::of(*this);
    if (!shown || shown->isEmpty())
        return std::nullopt;
    return shown;
}

void MainWindow::rememberNormalArea(juce::Rectangle<int> shown)
{
    if (shown == normalArea)
        return;
    earlierNormalArea = normalArea;
    normalArea = shown;
}

std::optional<MainWindow::Framing> MainWindow::currentFraming()
{
    auto* peer = isOnDesktop() ? getPeer() : nullptr;
    const auto outer = NativeClientArea::outerWindowOf(*this);
    const auto shown = NativeClientArea::of(*this);
    if (peer == nullptr || !outer || !shown)
        return std::nullopt;

    Framing framing;
    framing.window = static_cast<juce::uint64>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
    framing.outerWindow = outer->id;
    framing.framed = outer->id != framing.window;
    framing.frame = { shown->getY() - outer->bounds.getY(), shown->getX() - outer->bounds.getX(),
                      outer->bounds.getBottom() - shown->getBottom(), outer->bounds.getRight() - shown->getRight() };
    return framing;
}

void MainWindow::reportUnreportedFrame(const Framing& framing)
{
    auto* peer = isOnDesktop() ? getPeer() : nullptr;
    if (peer == nullptr || !framing.framed || framing.frame.isEmpty()
        || NativeClientArea::windowManagerReportsFrames(*this))
        return;
    // The framework takes a frame size only while it knows none.
    if (const auto known = peer->getFrameSizeIfPresent(); known && !known->isEmpty())
        return;
    NativeClientArea::reportFrameSize(*this, framing.frame);
}

juce::String MainWindow::getPlacement()
{
    if (maximiseWhenSettled)
        return "fs " + placedArea.toString();

    if (NativeClientArea::isMaximised(*this))
    {
        const auto shown = NativeClientArea::of(*this);
        const auto normal = shown && normalArea == *shown && !earlierNormalArea.isEmpty() ? earlierNormalArea : normalArea;
        if (!normal.isEmpty())
            return "fs " + normal.toString();
    }

    if (isFullScreen())
    {
        // The framework keeps the area that the window returns to.
        const auto framework = parsePlacement(getWindowStateAsString());
        return framework ? "fs " + framework->area.toString() : juce::String();
    }

    // The window system's own answer: the framework's bounds can be where the window asked
    // to be rather than where the window manager put it.
    const auto shown = NativeClientArea::of(*this);
    return (shown && !shown->isEmpty() ? *shown : getBounds()).toString();
}

bool MainWindow::restorePlacement(const juce::String& text)
{
    const auto placement = parsePlacement(text);
    if (!placement)
        return false;

    settling = false;
    if (isFullScreen())
        setFullScreen(false);

    // The size limits are the client area's; the constrainer would apply them to the
    // window with its frame, and so shrink the area by the frame's size.
    const auto area = onAScreen(withinSizeLimits(placement->area));
    if (placement->fullScreen && !NativeClientArea::hasWindowManager(*this))
    {
        // Without a window manager the framework fills the screen.
        placedArea = area;
        setBounds(placedArea);
        normalArea = placedArea;
        earlierNormalArea = {};
        maximiseWhenSettled = false;
        setFullScreen(true);
        startTimer(watchIntervalMs);
        return true;
    }

    settleAt(area);
    earlierNormalArea = {};
    // A window manager maximises a window and remembers the size it returns to; it must
    // have taken the window on and placed it first.
    maximiseWhenSettled = placement->fullScreen;
    return true;
}

void MainWindow::settleAt(juce::Rectangle<int> area, juce::BorderSize<int> frameLeft)
{
    placedArea = area;
    frameLeftBehind = frameLeft;
    maximiseWhenSettled = false;
    settleTicks = 0;
    ticksInPlace = 0;
    corrections = 0;
    lastAsked = {};
    framingAsked.reset();
    ticksSinceAsked = 0;
    seenInPlace = false;
    framingInPlace.reset();
    // Settling, the window takes the moves that follow for nobody's but its own.
    settling = true;
    startTimer(settleIntervalMs);
    askFor(placedArea);
    normalArea = placedArea;
}

void MainWindow::askFor(juce::Rectangle<int> bounds)
{
    if (getBounds() != bounds)
        setBounds(bounds);
    else
        NativeClientArea::askForPlace(*this, bounds); // the framework believes it is there already
    // The framework's move hands the window manager the place and size it asks for in
    // place of the size limits.
    NativeClientArea::updateSizeLimits(*this);
}

void MainWindow::finishSettling()
{
    settling = false;
    startTimer(watchIntervalMs);
    // The window's own moves are noted before the window manager carries them out, and a
    // move of the frame alone may not be noted at all: the area is noted as it is now.
    if (const auto shown = normalAreaShown())
        rememberNormalArea(*shown);
    if (const auto framing = currentFraming())
    {
        normalFraming = framing;
        trustedFraming = framing->framed;
    }
    if (std::exchange(maximiseWhenSettled, false))
        NativeClientArea::setMaximised(*this, true);
}

void MainWindow::timerCallback()
{
    if (!settling)
    {
        noteNormalArea(true);
        return;
    }

    ++settleTicks;
    if (settleTicks > settleTicksAtMost || isFullScreen() || isMinimised() || NativeClientArea::isMaximised(*this))
    {
        finishSettling();
        return;
    }

    const auto shown = NativeClientArea::of(*this);
    const auto framing = currentFraming();
    if (!shown || !framing)
        return;
    reportUnreportedFrame(*framing);

    // Until the window shows, no window manager has taken it on, and one will still place
    // it. Once it shows, a window manager that reports frames has framed it when it says
    // so; one that reports none has done all it does to a new window.
    const auto hasWindowManager = NativeClientArea::hasWindowManager(*this);
    const auto reportsFrames = hasWindowManager && NativeClientArea::windowManagerReportsFrames(*this);
    const auto takenOn = NativeClientArea::isViewable(*this) && (!reportsFrames || NativeClientArea::isFramed(*this));

    // Without a window manager, a window that one left stays where its frame was.
    const auto waitingForAWindowManager = !framing->framed && !frameLeftBehind.isEmpty();
    const auto target = waitingForAWindowManager
                            ? placedArea.translated(-frameLeftBehind.getLeft(), -frameLeftBehind.getTop())
                            : placedArea;
    if (*shown == target)
    {
        if (waitingForAWindowManager)
            return;
        if (takenOn)
        {
            seenInPlace = true;
            framingInPlace = framing;
            if (++ticksInPlace >= stableTicks)
                finishSettling();
        }
        return;
    }

    ticksInPlace = 0;
    // A window that was in place after a window manager without frame reports took it on
    // was moved by the user: that move stays. A window framed anew was moved by the window
    // manager.
    if (hasWindowManager && !reportsFrames && seenInPlace)
    {
        if (framing == framingInPlace)
        {
            finishSettling();
            return;
        }
        seenInPlace = false;
    }
    if (!takenOn)
        return;

    // The window manager may not have carried out the last request yet: the next one waits
    // a while, unless the window manager framed the window anew meanwhile.
    const auto framedAnew = framing != framingAsked;
    if (!lastAsked.isEmpty() && !framedAnew && ++ticksSinceAsked < reaskTicks)
        return;
    if (framedAnew)
        corrections = 0;
    if (corrections++ >= correctionsAtMost)
    {
        finishSettling();
        return;
    }

    juce::Rectangle<int> asked;
    if (lastAsked.isEmpty() || framedAnew)
    {
        // A window manager puts the frame where the window asks to be, and the framework
        // asks for its place less the frame it knows of (none when the window manager
        // reports none): the window asks for the place less the frame it is in now, plus
        // what the framework takes off again. Measured from where the window system shows
        // the window, never from the framework's idea of it, which can lag behind or never
        // hear of a move of the frame alone.
        auto* peer = getPeer();
        juce::BorderSize<int> known;
        if (const auto frame = peer != nullptr ? peer->getFrameSizeIfPresent() : juce::ComponentPeer::OptionalBorderSize {})
            known = *frame;
        asked = { target.getX() - framing->frame.getLeft() + known.getLeft(),
                  target.getY() - framing->frame.getTop() + known.getTop(), target.getWidth(), target.getHeight() };
    }
    else
    {
        // A window manager that puts the window elsewhere (one that takes the place for the
        // client area's, or keeps a window it has just taken on where it found it) puts it
        // off by as much again: the window asks for that much less.
        asked = lastAsked.translated(target.getX() - shown->getX(), target.getY() - shown->getY())
                    .withSize(target.getWidth(), target.getHeight());
    }

    lastAsked = asked;
    framingAsked = framing;
    ticksSinceAsked = 0;
    askFor(asked);
}
