#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace qsl
{
/** A modal dialog without a title bar that places itself around an anchor component,
    either on the desktop or inside a parent component, and closes itself when the anchor
    or the parent goes away. It deletes itself when dismissed. Message thread only. */
class CustomDialogWindow : public juce::DialogWindow, public juce::DeletedAtShutdown, public juce::ComponentListener
{
public:
    struct Options
    {
        juce::String title;
        juce::Colour backgroundColour;
        /** The component to place the dialog around; may be null (centred on the screen). */
        juce::Component* anchor = nullptr;
        /** Where around the anchor, 0 to 8 (see placementPosition). */
        int placement = 0;
        /** When set, the dialog is a child of this component instead of a desktop window. */
        juce::Component* parent = nullptr;
        bool dropShadow = false;
        bool escapeKeyCloses = false;
        bool closeOnOutsideClick = false;
        bool resizable = false;
        bool useBottomRightCornerResizer = false;
    };

    /** Opens a dialog showing the content, modal, with the keyboard focus. The dialog owns
        itself: it is deleted when dismissed (close button, escape when enabled, a click
        outside when enabled, the anchor or the parent deleted). Nothing for null content. */
    static void launchAsync(const Options& options, std::unique_ptr<juce::Component> content);

    /** The dialog's top-left corner for content of the given size around the anchor's area
        (in the dialog's coordinate space). With X0, Y0 the position that centres the
        content on the anchor: 1 is centred; 0 and 2 beside the anchor to the left and
        right; 4 above, 3 and 5 above toward the left and right; 7 below, 8 and 6 below
        toward the left and right. Other values centre. */
    static juce::Point<int> placementPosition(juce::Rectangle<int> anchorArea, int contentWidth, int contentHeight,
                                              int placement) noexcept;

    ~CustomDialogWindow() override;

    void inputAttemptWhenModal() override;
    void closeButtonPressed() override;
    void componentBeingDeleted(juce::Component& component) override;

private:
    CustomDialogWindow(const Options& options, std::unique_ptr<juce::Component> content);

    bool closeOnOutsideClick;
    juce::WeakReference<juce::Component> parent;
    juce::WeakReference<juce::Component> anchor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CustomDialogWindow)
};
} // namespace qsl
