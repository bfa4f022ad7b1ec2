/*
 * Opens real AssistantDialog windows over an owner component and drives them by button clicks, key
 * presses and calls from code. The launch helper records the answers in results, so a test can
 * tell an answer (0 for Cancel or Escape, 1 for Apply) from no answer at all. Clicks and closing
 * work through the message loop, so the tests pump messages before they look at the outcome. After
 * each test the fixture checks that no modal component or desktop window is left. The last test
 * needs no window and examines the message component by the pixels it draws.
 */
#include "editor/AssistantDialog.h"
#include "editor/MorvaLookAndFeel.h"

#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using editortest::findChild;
using editortest::pumpMessages;
using editortest::pumpUntil;

namespace
{
// Dialogs are top-level windows: they need a screen (Xvfb in the test command).
struct DialogFixture : ::testing::Test
{
    juce::Component owner;
    std::vector<int> results;
    // Other desktop windows may exist already, so TearDown compares with this count and not with
    // zero.
    int desktopWindowsBefore = 0;

    // GTEST_SKIP leaves out the test body, but GoogleTest still calls TearDown, which therefore
    // repeats the display check.
    void SetUp() override
    {
        if (! editortest::hasDisplay())
            GTEST_SKIP() << "no display";

        owner.setBounds (100, 100, 960, 740);
        desktopWindowsBefore = juce::Desktop::getInstance().getNumComponents();
    }

    void TearDown() override
    {
        if (! editortest::hasDisplay())
            return;

        // Whatever a test left open is gone, and nothing answers late.
        pumpMessages (30);
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
        EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopWindowsBefore);
    }

    // Ownership of the dialog passes to AssistantDialog::launch. The returned SafePointer turns
    // null when the window is deleted, which is how the tests notice that a dialog has closed.
    juce::Component::SafePointer<juce::AlertWindow> launch (std::unique_ptr<AssistantDialog> dialog)
    {
        return AssistantDialog::launch (std::move (dialog), owner, [this] (int result) { results.push_back (result); });
    }

    // Searches the direct children only and needs the exact text; the result is null when no
    // button matches.
    static juce::Button* button (juce::Component& dialog, const juce::String& text)
    {
        for (auto* child : dialog.getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == text)
                return b;

        return nullptr;
    }
};
} // namespace

TEST_F (DialogFixture, ProgressDialogShowsItsMessageBarAndCancel)
{
    auto dialog = launch (AssistantDialog::createProgressDialog ("Cadelle Listening", "Listening to your mix now."));
    ASSERT_NE (dialog.getComponent(), nullptr);

    auto& assistantDialog = dynamic_cast<AssistantDialog&> (*dialog);
    // Index 0 is the topmost modal component.
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getModalComponent (0), dialog.getComponent());
    EXPECT_EQ (dialog->getName(), "Cadelle Listening");
    EXPECT_TRUE (dialog->isAlwaysOnTop());
    EXPECT_EQ (&dialog->getLookAndFeel(), &assistantDialog.lookAndFeel);
    EXPECT_EQ (assistantDialog.getMessageText(), "Listening to your mix now.");
    EXPECT_EQ (assistantDialog.messageComponent.getParentComponent(), dialog.getComponent());
    EXPECT_EQ (assistantDialog.messageComponent.getWidth(), 360);
    EXPECT_NE (button (*dialog, "Cancel"), nullptr);

    auto hasBar = false;
    for (auto* child : dialog->getChildren())
        hasBar = hasBar || dynamic_cast<juce::ProgressBar*> (child) != nullptr;
    EXPECT_TRUE (hasBar);

    // Centred over its owner.
    EXPECT_NEAR (dialog->getBounds().getCentreX(), owner.getScreenBounds().getCentreX(), 2);

    // New text while open keeps the window's size.
    const auto size = dialog->getBounds().getWidth();
    // The new text has three lines and one of them is longer than the first message, so a dialog
    // that fitted itself to its text would change its width here.
    assistantDialog.progress = 0.5;
    assistantDialog.setMessageText ("Listening complete.\nAnalyzing audio and preparing your master...\nPlease wait for the Apply confirmation.");
    dialog->repaint();
    pumpMessages (40);
    EXPECT_EQ (dialog->getBounds().getWidth(), size);

    // triggerClick only posts the click, so the dialog is still there when it returns and the test
    // has to pump until it has gone.
    button (*dialog, "Cancel")->triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return dialog.getComponent() == nullptr; }, 2000));
    EXPECT_EQ (results, std::vector<int> { 0 });
}

TEST_F (DialogFixture, EscapeCancelsAndApplyAnswersOne)
{
    auto progress = launch (AssistantDialog::createProgressDialog ("Reference Listening", "Reference ready."));
    ASSERT_NE (progress.getComponent(), nullptr);
    // The call goes through juce::Component, where keyPressed is public; being virtual, it still
    // reaches the dialog's own handler.
    static_cast<juce::Component&> (*progress).keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    ASSERT_TRUE (pumpUntil ([&] { return progress.getComponent() == nullptr; }, 2000));

    auto confirmation = launch (AssistantDialog::createConfirmation ("Cadelle", "Analysis complete.\nApply the recommended mastering settings to the modules?"));
    ASSERT_NE (confirmation.getComponent(), nullptr);
    ASSERT_NE (button (*confirmation, "Apply"), nullptr);
    ASSERT_NE (button (*confirmation, "Cancel"), nullptr);
    button (*confirmation, "Apply")->triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return confirmation.getComponent() == nullptr; }, 2000));

    // results is not cleared between the two dialogs, so it holds the 0 from Escape followed by
    // the 1 from Apply.
    EXPECT_EQ (results, (std::vector<int> { 0, 1 }));
}

TEST_F (DialogFixture, DismissingFromCodeClosesWithoutALateAnswer)
{
    // Two dialogs, so the first is not the topmost one when it is dismissed.
    auto first = launch (AssistantDialog::createProgressDialog ("Cadelle Listening", "Listening."));
    auto second = launch (AssistantDialog::createConfirmation ("Cadelle", "Apply?"));
    ASSERT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 2);

    // The SafePointer must be null as soon as dismiss returns, as no message is pumped before the
    // next check. The 1 given here must not reach the callback either: results is still empty
    // after 100 ms of pumping.
    AssistantDialog::dismiss (first, 1);
    EXPECT_EQ (first.getComponent(), nullptr);
    AssistantDialog::dismiss (second, 0);
    AssistantDialog::dismiss (second, 0); // a second dismissal of the same dialog does nothing

    pumpMessages (100);
    EXPECT_TRUE (results.empty());
}

TEST_F (DialogFixture, WarningBoxShowsAndCloses)
{
    AssistantDialog::showWarning ("Cadelle", "No audio signal was detected.\nPlay the loudest section of your mix and try again.");
    // The box may appear only after a message has been handled, so the test waits for it before it
    // asks for the top modal component.
    ASSERT_TRUE (pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 1; }, 2000));

    auto* box = dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Cadelle");
    ASSERT_NE (button (*box, "OK"), nullptr);
    button (*box, "OK")->triggerClick();

    ASSERT_TRUE (pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }, 2000));
}

TEST (DialogMessage, LongTextWrapsAndATallBlockStartsAtTheTopMargin)
{
    const juce::String words ("Reference analysis complete. Apply the matched settings from the chosen reference track to every module of the chain now?");
    DialogMessageComponent message (words);
    EXPECT_EQ (message.getWidth(), 360);
    EXPECT_EQ (message.getHeight(), 88);
    // Both flags start as true, so the check passes only if getInterceptsMouseClicks sets both to
    // false.
    auto clicksSelf = true, clicksChildren = true;
    message.getInterceptsMouseClicks (clicksSelf, clicksChildren);
    EXPECT_FALSE (clicksSelf || clicksChildren);

    // Rows that hold text: a wrapped message fills more than one line of 14-pixel text.
    const auto rowsWithText = [] (DialogMessageComponent& m) {
        // Scans the snapshot row by row and leaves a row at its first pixel with alpha above 100,
        // so faint antialiased edges do not count. Both results stay -1 if nothing is drawn.
        const auto image = m.createComponentSnapshot (m.getLocalBounds());
        auto first = -1, last = -1;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 100)
                {
                    first = first < 0 ? y : first;
                    last = y;
                    break;
                }
        return std::make_pair (first, last);
    };

    const auto [top, bottom] = rowsWithText (message);
    // One line of 14-pixel text cannot span more than 20 rows, so this needs at least two lines.
    // The block also starts below row 8, as it is shorter than the component.
    EXPECT_GT (bottom - top, 20);
    EXPECT_GT (top, 8);

    // Three copies of the text need more than the 88 rows available. The text then starts at the
    // top margin, between rows 8 and 12, and runs into row 87, the last one.
    message.message = words + " " + words + " " + words;
    const auto [tallTop, tallBottom] = rowsWithText (message);
    EXPECT_GE (tallTop, 8);
    EXPECT_LE (tallTop, 12);
    EXPECT_EQ (tallBottom, 87) << "cut off at the bottom";
}
