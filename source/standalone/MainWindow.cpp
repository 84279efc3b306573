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
}

MainWindow::~MainWindow()
{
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

void MainWindow::noteNormalArea()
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

    if (isMinimised() || isFullScreen() || NativeClientArea::isMaximised(*this))
        return;
    const auto shown = NativeClientArea::of(*this);
    if (!shown || shown->isEmpty() || *shown == normalArea)
        return;
    earlierNormalArea = normalArea;
    normalArea = *shown;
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

    stopTimer();
    if (isFullScreen())
        setFullScreen(false);

    // The size limits are the client area's; the constrainer would apply them to the
    // window with its frame, and so shrink the area by the frame's size.
    placedArea = onAScreen(withinSizeLimits(placement->area));
    setBounds(placedArea);
    normalArea = placedArea;
    earlierNormalArea = {};
    maximiseWhenSettled = false;

    if (placement->fullScreen)
    {
        // A window manager maximises a window and remembers the size it returns to; it
        // must have taken the window on and placed it first. Without one the framework
        // fills the screen.
        if (!NativeClientArea::hasWindowManager(*this))
        {
            setFullScreen(true);
            return true;
        }
        maximiseWhenSettled = true;
    }

    settleTicks = 0;
    ticksInPlace = 0;
    corrections = 0;
    seenInPlace = false;
    startTimer(settleIntervalMs);
    return true;
}

void MainWindow::finishSettling()
{
    stopTimer();
    if (std::exchange(maximiseWhenSettled, false))
        NativeClientArea::setMaximised(*this, true);
}

void MainWindow::timerCallback()
{
    ++settleTicks;
    if (settleTicks > settleTicksAtMost || isFullScreen() || isMinimised() || NativeClientArea::isMaximised(*this))
    {
        finishSettling();
        return;
    }

    const auto shown = NativeClientArea::of(*this);
    if (!shown)
        return;

    // Until the window shows, no window manager has taken it on, and one will still place
    // it. Once it shows, a window manager that reports frames has framed it when it says
    // so; one that reports none has done all it does to a new window.
    const auto hasWindowManager = NativeClientArea::hasWindowManager(*this);
    const auto reportsFrames = hasWindowManager && NativeClientArea::windowManagerReportsFrames(*this);
    const auto takenOn = NativeClientArea::isViewable(*this) && (!reportsFrames || NativeClientArea::isFramed(*this));

    if (*shown == placedArea)
    {
        if (takenOn)
        {
            seenInPlace = true;
            if (++ticksInPlace >= stableTicks)
                finishSettling();
        }
        return;
    }

    ticksInPlace = 0;
    // A window that was in place after a window manager without frame reports took it on
    // was moved by the user: that move stays.
    if (hasWindowManager && !reportsFrames && seenInPlace)
    {
        finishSettling();
        return;
    }
    // A correction is measured from where the framework believes the window is: only once
    // the window manager is done with it and the framework has heard of its last move (on
    // a busy machine it can lag behind, and a correction from a stale place would land the
    // window off by as much as the frame).
    if (!takenOn || getBounds() != *shown)
        return;
    if (corrections >= correctionsAtMost)
    {
        finishSettling();
        return;
    }
    ++corrections;

    // Whatever the window manager added to what the window asked for, the window asks for
    // that much less, so that the client area lands on the place.
    const auto asked = getBounds();
    setBounds(asked.getX() + placedArea.getX() - shown->getX(), asked.getY() + placedArea.getY() - shown->getY(),
              asked.getWidth() + placedArea.getWidth() - shown->getWidth(),
              asked.getHeight() + placedArea.getHeight() - shown->getHeight());
}
