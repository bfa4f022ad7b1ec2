/*
 * Builds the assistant's modal windows and manages their lifetime. A factory adds the controls to
 * a dialog, launch hands its ownership to JUCE's modal manager, and the caller keeps only a safe
 * pointer for dismiss. The window and its modal callback share the reportResult flag, which
 * separates an answer from the user from a dismissal by code.
 */
#include "editor/AssistantDialog.h"

namespace
{
constexpr int extraHeight = 16;
} // namespace

// The base window gets an empty message because messageComponent draws the text instead, which
// lets it change while the dialog is open.
AssistantDialog::AssistantDialog (const juce::String& title, const juce::String& message, juce::MessageBoxIconType icon)
    : juce::AlertWindow (title, {}, icon, nullptr),
      messageComponent (message)
{
    setLookAndFeel (&lookAndFeel);
    addCustomComponent (&messageComponent);
}

AssistantDialog::~AssistantDialog()
{
    // The base class outlives this class's members, so both the message component and the look and
    // feel are detached here, before they are destroyed.
    removeCustomComponent (0);

    setLookAndFeel (nullptr);
}

std::unique_ptr<AssistantDialog> AssistantDialog::createProgressDialog (const juce::String& title, const juce::String& message)
{
    auto dialog = std::make_unique<AssistantDialog> (title, message, juce::MessageBoxIconType::NoIcon);
    // The bar keeps a reference to progress, which stays valid when the unique_ptr moves because
    // the dialog itself stays put on the heap.
    dialog->addProgressBarComponent (dialog->progress);
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    return dialog;
}

std::unique_ptr<AssistantDialog> AssistantDialog::createConfirmation (const juce::String& title, const juce::String& message)
{
    auto dialog = std::make_unique<AssistantDialog> (title, message, juce::MessageBoxIconType::QuestionIcon);
    dialog->addButton ("Apply", 1);
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    return dialog;
}

juce::Component::SafePointer<juce::AlertWindow> AssistantDialog::launch (std::unique_ptr<AssistantDialog> dialog,
                                                                         juce::Component& owner,
                                                                         std::function<void (int)> onResult)
{
    dialog->setAlwaysOnTop (true);
    // This also sets the size, so buttons and components must be added before launch; a laid-out
    // height of 200 becomes 216.
    dialog->centreAroundComponent (&owner, dialog->getWidth(), dialog->getHeight() + extraHeight);

    // The callback holds its own share of the flag and so never has to reach into the window to
    // read it.
    auto reportResult = dialog->reportResult;
    auto callback = juce::ModalCallbackFunction::create ([reportResult, onResult = std::move (onResult)] (int result) {
        if (*reportResult && onResult != nullptr)
            onResult (result);
    });

    juce::Component::SafePointer<juce::AlertWindow> pointer (dialog.get());
    // The last argument makes the modal manager delete the window when it is dismissed, hence the
    // release of ownership.
    dialog.release()->enterModalState (true, callback, true);
    return pointer;
}

void AssistantDialog::dismiss (juce::Component::SafePointer<juce::AlertWindow>& dialog, int result)
{
    auto* window = dialog.getComponent();
    dialog = nullptr;

    // The safe pointer is null if the user has already closed the dialog, so a late dismissal does
    // nothing.
    if (window == nullptr)
        return;

    // Must come before exitModalState, since the callback reads the flag when the result is
    // delivered.
    if (auto* assistantDialog = dynamic_cast<AssistantDialog*> (window))
        *assistantDialog->reportResult = false;

    // Passing false also counts a dialog that lies beneath another modal component.
    if (window->isCurrentlyModal (false))
        window->exitModalState (result);
    else
        delete window;
}

void AssistantDialog::setMessageText (const juce::String& newText)
{
    messageComponent.message = newText;
    messageComponent.repaint();
}

void AssistantDialog::showWarning (const juce::String& boxTitle, const juce::String& boxText)
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, boxTitle, boxText);
}
