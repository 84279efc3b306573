/*
 * Builds a modal dialog with no title bar and ties it to an anchor and an optional parent.
 * launchAsync constructs the window, reparents it when a parent is given and enters the modal
 * state. The constructor sizes the window from its content, positions it with placementPosition
 * around the anchor's area, and listens to both anchor and parent. componentBeingDeleted closes
 * the dialog when either one goes, and the destructor unregisters from whichever is still alive.
 */
#include "qsl-common-cpp/juce/gui/CustomDialogWindow.h"

namespace qsl
{
namespace
{
float desktopScaleFor(const juce::Component* anchor)
{
    // Without an anchor the window uses a scale of 1.
    return anchor != nullptr ? juce::Component::getApproximateScaleFactorForComponent(anchor) : 1.0f;
}
} // namespace

juce::Point<int> CustomDialogWindow::placementPosition(juce::Rectangle<int> anchorArea, int contentWidth,
                                                       int contentHeight, int placement) noexcept
{
    const int aw = anchorArea.getWidth();
    const int ah = anchorArea.getHeight();
    // x0 and y0 centre the content on the anchor area. For example, a 200-wide anchor at x 100
    // with 80-wide content gives x0 = 100 + 60 = 160, and placement 0 then gives 160 - 40 - 10 =
    // 110.
    const int x0 = anchorArea.getX() + (aw - contentWidth) / 2;
    const int y0 = anchorArea.getY() + (ah - contentHeight) / 2;
    const int halfWidth = contentWidth / 2;
    constexpr int gap = 10;

    switch (placement)
    {
        case 0: return { x0 - halfWidth - gap, y0 };
        case 2: return { x0 + halfWidth + gap, y0 };
        case 3: return { x0 - halfWidth + aw, y0 - ah - gap };
        case 4: return { x0, y0 - ah - gap };
        case 5: return { x0 + halfWidth - aw, y0 - ah - gap };
        case 6: return { x0 + halfWidth - aw, y0 + ah + gap };
        case 7: return { x0, y0 + ah + gap };
        case 8: return { x0 - halfWidth + aw, y0 + ah + gap };
        default: return { x0, y0 };
    }
}

CustomDialogWindow::CustomDialogWindow(const Options& options, std::unique_ptr<juce::Component> content)
    : juce::DialogWindow(options.title, options.backgroundColour, options.escapeKeyCloses, true,
                         desktopScaleFor(options.anchor)),
      closeOnOutsideClick(options.closeOnOutsideClick)
{
    setResizable(options.resizable, options.useBottomRightCornerResizer);
    setResizeLimits(10, 10, 1000, 1000);
    setUsingNativeTitleBar(false);
    setTitleBarHeight(0);
    setDropShadowEnabled(options.dropShadow);

    // The size is read here because the content pointer is released on the next line.
    const int contentWidth = content->getWidth();
    const int contentHeight = content->getHeight();
    setContentOwned(content.release(), true);

    if (options.anchor != nullptr)
    {
        // With a parent, the anchor area is converted into the parent's coordinates to match a
        // window that will become the parent's child; otherwise screen bounds suit a desktop
        // window.
        const auto anchorArea = options.parent != nullptr
                                    ? options.parent->getLocalArea(options.anchor, options.anchor->getLocalBounds())
                                    : options.anchor->getScreenBounds();
        setBounds(juce::Rectangle<int>(contentWidth, contentHeight)
                      .withPosition(placementPosition(anchorArea, contentWidth, contentHeight, options.placement)));
        anchor = options.anchor;
        options.anchor->addComponentListener(this);
    }
    else
    {
        centreWithSize(contentWidth, contentHeight);
    }

    if (options.parent != nullptr)
    {
        parent = options.parent;
        options.parent->addComponentListener(this);
    }
}

CustomDialogWindow::~CustomDialogWindow()
{
    // The weak references are null for a component already deleted, so only live components are
    // repainted or unregistered.
    if (auto* p = parent.get())
    {
        p->repaint();
        p->removeComponentListener(this);
    }
    if (auto* a = anchor.get())
        a->removeComponentListener(this);
    parent = nullptr;
    anchor = nullptr;
}

void CustomDialogWindow::launchAsync(const Options& options, std::unique_ptr<juce::Component> content)
{
    if (content == nullptr)
        return;

    auto* window = new CustomDialogWindow(options, std::move(content));
    if (options.parent != nullptr)
    {
        // Becoming a child takes the window off the desktop; the bounds computed for the
        // parent's coordinates are applied again.
        const auto bounds = window->getBounds();
        options.parent->addAndMakeVisible(window);
        window->setBounds(bounds);
    }
    // The modal state owns the window from here on and deletes it when it is dismissed.
    window->enterModalState(true, nullptr, true);
    window->toFront(false);
}

void CustomDialogWindow::inputAttemptWhenModal()
{
    // When enabled, any click outside dismisses the dialog; otherwise the base class's handling
    // applies.
    if (closeOnOutsideClick)
        exitModalState(0);
    else
        juce::DialogWindow::inputAttemptWhenModal();
}

void CustomDialogWindow::closeButtonPressed()
{
    exitModalState(0);
}

void CustomDialogWindow::componentBeingDeleted(juce::Component& component)
{
    // Notifications from components other than the anchor and the parent are ignored.
    if (&component != anchor.get() && &component != parent.get())
        return;

    exitModalState(0);
    // The modal state does not delete a window whose parent is being deleted (it expects
    // the parent to delete it, which a parent does not do), so the window is deleted here,
    // later, unless the modal state got there first.
    juce::MessageManager::callAsync([window = juce::Component::SafePointer<CustomDialogWindow>(this)]
                                    { delete window.getComponent(); });
}
} // namespace qsl
