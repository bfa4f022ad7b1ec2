#pragma once

#include "editor/DialogMessageComponent.h"
#include "editor/MorvaLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** A modal window of the assistant: the listening/analysing progress (a progress bar and "Cancel")
    or the Apply/Cancel confirmation. A top-level window outside the editor, so it carries its own
    look and feel; its message is a DialogMessageComponent the owner may rewrite while it is open. */
class AssistantDialog : public juce::AlertWindow
{
public:
    AssistantDialog (const juce::String& title, const juce::String& message, juce::MessageBoxIconType icon);
    ~AssistantDialog() override;

    /** The progress dialog: no icon, a bar watching `progress`, "Cancel" (result 0, Escape). */
    static std::unique_ptr<AssistantDialog> createProgressDialog (const juce::String& title, const juce::String& message);

    /** The confirmation: question icon, "Apply" (result 1) and "Cancel" (result 0, Escape). */
    static std::unique_ptr<AssistantDialog> createConfirmation (const juce::String& title, const juce::String& message);

    /** Shows the dialog always on top and centred over the owner (at its laid-out size plus 16
        pixels of height), modal with keyboard focus; from here on it deletes itself when
        dismissed. onResult hears the result of a button or the Escape key, never a dismissal from
        code. Returns a safe pointer to the window. */
    static juce::Component::SafePointer<juce::AlertWindow> launch (std::unique_ptr<AssistantDialog> dialog,
                                                                   juce::Component& owner,
                                                                   std::function<void (int)> onResult);

    /** Ends a dialog from code and clears the pointer. A modal dialog leaves through
        exitModalState (deleting it while modal would make the modal manager report a late 0);
        one that is not modal is deleted at once. Its result callback stays silent either way. */
    static void dismiss (juce::Component::SafePointer<juce::AlertWindow>& dialog, int result);

    /** Replaces the message text and repaints it; the window keeps its size. */
    void setMessageText (const juce::String& newText);

    /** The shown message text. */
    const juce::String& getMessageText() const noexcept { return messageComponent.message; }

    /** An asynchronous warning box with one "OK" button; nothing waits for it. */
    static void showWarning (const juce::String& boxTitle, const juce::String& boxText);

    MorvaLookAndFeel lookAndFeel;
    DialogMessageComponent messageComponent;
    double progress = 0.0;

private:
    // Shared with the modal callback: false once the owner ended the dialog itself.
    std::shared_ptr<bool> reportResult = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AssistantDialog)
};
