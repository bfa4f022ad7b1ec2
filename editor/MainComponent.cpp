/*
 * Drives the main editor view: it lays out the header, spectrum, level meters and two exchangeable
 * control pages, and runs the assistant as a state machine. A session goes from idle to listening,
 * analysing and awaiting confirmation, then back to idle; the reference route first loads a file
 * and then joins the same path. The timer both refreshes the meters and moves listening on to
 * analysis. Dialog and analysis results arrive later through callbacks that hold a safe pointer
 * and the session number they were made under, so a result for a deleted editor or an ended
 * session is dropped. All routes that give up a session midway go through resetAssistantSession.
 */
#include "editor/MainComponent.h"

#include "editor/AssistantDialog.h"
#include "editor/Palette.h"
#include "editor/TextFitting.h"
#include "engine/DspHelpers.h"
#include "engine/VantorAudioProcessor.h"

#include <cmath>

namespace
{
constexpr int headerHeight = 96;
constexpr int buttonStripWidth = 364;
constexpr int buttonWidth = 172;
constexpr int buttonHeight = 44;
constexpr int spectrumStripHeight = 120;
// Two meters of meterWidth fill this column exactly: 2 * 23 = 46. Change the two together.
constexpr int meterColumnWidth = 46;
constexpr int meterWidth = 23;
// Height kept free under the meters; it equals readoutGap + readoutHeight (4 + 26), so the readout
// ends level with the bottom of the column.
constexpr int readoutSpace = 30;
constexpr int readoutGap = 4;
constexpr int readoutHeight = 26;
constexpr int bottomStripHeight = 34;
constexpr int toggleWidth = 150;
// In linear amplitude, not dB: a peak must move by more than 0.00001 of full scale before its
// meter is repainted.
constexpr float meterChangeThreshold = 1.0e-5f;

juce::Font headerFont (float height)
{
    return makeUiFont().withHeight (height).boldened();
}

// -55 dBFS: a capture whose loudest sample stays below this holds no mix worth analysing.
const float listeningSignalGate = static_cast<float> (std::pow (10.0, -2.75));

const char* const assistantTitle = "Cadelle";
const char* const referenceTitle = "Reference Match";
const char* const idleAssistantText = "CADELLE";
const char* const idleReferenceText = "REFERENCE";
const char* const listeningText = "LISTENING...";
const char* const analysingText = "ANALYSING...";
const char* const noSignalMessage = "No audio signal was detected.\nPlay the loudest section of your mix and try again.";

// True in the two states in which the timer advances the progress and may complete the session.
// Analysis is not included, so cancelling has to test for that state separately.
bool isListening (MainComponent::AssistantUiState state)
{
    return state == MainComponent::AssistantUiState::assistantListening || state == MainComponent::AssistantUiState::referenceListening;
}

/** A file name as the confirmation shows it: whole up to 28 characters, else its first 12
    characters, "..." and its last 13. */
juce::String shortenReferenceName (const juce::String& name)
{
    const auto length = name.length(); // in code points

    if (length <= 28)
        return name;

    // 12 + 3 + 13 = 28, so a shortened name is as long as the longest one shown whole. A name of
    // 40 characters loses the 15 in the middle; keeping the tail leaves the file extension
    // readable.
    return name.substring (0, 12) + "..." + name.substring (length - 13);
}
} // namespace

// The rate is handed to the spectrum as a function, so it can be asked for anew whenever it is
// needed rather than being fixed at construction, when the host may not have set it yet.
MainComponent::MainComponent (VantorAudioProcessor& p)
    : processor (p),
      spectrumAnalyzer (p.inputFifo, p.outputFifo, [this] { return currentSampleRate(); })
{
    // Holds because paint begins by filling the whole area with the background colour.
    setOpaque (true);
    // Starts all four texts at "-inf", the text for silence, so the timer asks for no readout
    // repaint until a peak becomes visible.
    readoutTexts.fill (formatLevel (0.0f));

    // The detailed page; it follows every change of the chain, on the message thread.
    moduleRack = std::make_unique<ModuleRack> (processor);
    // Added without being made visible, unlike the overview below: the detailed page stays hidden
    // until the toggle is clicked.
    addChildComponent (*moduleRack);
    // Fills the rack once by hand, since the callback registered next hears only of later changes
    // to the chain.
    moduleRack->updateModuleList();
    processor.setModuleChainChangedCallback ([rack = juce::Component::SafePointer<ModuleRack> (moduleRack.get())] {
        if (rack != nullptr)
            rack->updateModuleList();
    });

    // The simple page, shown first.
    masterOverview = std::make_unique<MasterOverview> (processor);
    addAndMakeVisible (*masterOverview);

    addAndMakeVisible (detailToggleButton);
    detailToggleButton.onClick = [this] { detailToggleClicked(); };

    spectrumAnalyzer.setComponentID ("spectrumAnalyzer");
    inputMeterLeft.setComponentID ("inputMeterLeft");
    inputMeterRight.setComponentID ("inputMeterRight");
    outputMeterLeft.setComponentID ("outputMeterLeft");
    outputMeterRight.setComponentID ("outputMeterRight");

    addAndMakeVisible (spectrumAnalyzer);
    addAndMakeVisible (inputMeterLeft);
    addAndMakeVisible (inputMeterRight);
    addAndMakeVisible (outputMeterLeft);
    addAndMakeVisible (outputMeterRight);

    // The constructor argument stays the component's name; setButtonText replaces only the
    // caption, which changes again with the state of the session.
    referenceButton = std::make_unique<juce::TextButton> ("Reference match");
    referenceButton->setButtonText ("REFERENCE");
    referenceButton->onClick = [this] { startReferenceWorkflow(); };
    addAndMakeVisible (*referenceButton);

    assistantButton = std::make_unique<juce::TextButton> ("Cadelle");
    assistantButton->setButtonText ("CADELLE");
    assistantButton->onClick = [this] { assistantButtonClicked(); };
    addAndMakeVisible (*assistantButton);

    // Must come after the pages and both buttons exist: setSize calls resized at once, and resized
    // dereferences their pointers.
    setSize (defaultWidth, defaultHeight);
    startTimer (timerIntervalMs);
}

MainComponent::~MainComponent()
{
    // Cancels a running request and dismisses the dialogs; every callback still on its way finds
    // this component gone or its session stale.
    resetAssistantSession();
    stopTimer();
    // The processor is only referenced here and can live on after the editor, so it is left with
    // an empty callback.
    processor.setModuleChainChangedCallback ({});
}

double MainComponent::currentSampleRate() const
{
    return processor.getSampleRate();
}

juce::String MainComponent::formatLevel (float level)
{
    // Zero has no logarithm, so it is answered before the conversion.
    if (level <= 0.0f)
        return "-inf";

    const auto db = vantor::gainToDecibels (level, -100.0f);

    // The same lower end as the meters' scale: a level too low to light a segment reads as
    // silence.
    if (db < -60.0f)
        return "-inf";

    return juce::String ((double) db, 1) + " dB";
}

// Derived from the meters' current bounds rather than stored, so paint and the timer's partial
// repaint agree on the area. It runs from the left edge of the left meter to the right edge of the
// right one, 42 pixels once each meter has given up 2 pixels per side.
juce::Rectangle<int> MainComponent::getReadoutBounds (bool output) const noexcept
{
    const auto& left = output ? outputMeterLeft : inputMeterLeft;
    const auto& right = output ? outputMeterRight : inputMeterRight;
    return { left.getX(), left.getBottom() + readoutGap, right.getRight() - left.getX(), readoutHeight };
}

//==============================================================================
void MainComponent::resized()
{
    auto bounds = getLocalBounds();

    auto header = bounds.removeFromTop (headerHeight);
    // The buttons take their places from the left: 364 - 12 leaves 352, less the 4-pixel inset,
    // 172 for the first button and the 8-pixel gap, which leaves 168. The second is centred on
    // that remainder at its full 172, so it reaches 2 pixels past it on both sides.
    auto strip = header.removeFromRight (buttonStripWidth).reduced (6, 10);
    strip.removeFromLeft (4);
    referenceButton->setBounds (strip.removeFromLeft (buttonWidth).withSizeKeepingCentre (buttonWidth, buttonHeight));
    strip.removeFromLeft (8);
    assistantButton->setBounds (strip.removeFromLeft (buttonWidth).withSizeKeepingCentre (buttonWidth, buttonHeight));

    spectrumAnalyzer.setBounds (bounds.removeFromTop (spectrumStripHeight).reduced (10, 5));

    // The columns are taken before the bottom strip, so the meters run down to the lower edge of
    // the window and the strip with the toggle lies between them.
    auto leftColumn = bounds.removeFromLeft (meterColumnWidth);
    auto rightColumn = bounds.removeFromRight (meterColumnWidth);
    // Clamped because a very low window can leave the column less than the readout needs, which
    // would give a negative height.
    const auto meterHeight = juce::jmax (0, leftColumn.getHeight() - readoutSpace);

    auto inputMeters = leftColumn.withHeight (meterHeight);
    inputMeterLeft.setBounds (inputMeters.removeFromLeft (meterWidth).reduced (2, 0));
    inputMeterRight.setBounds (inputMeters.reduced (2, 0));

    auto outputMeters = rightColumn.withHeight (meterHeight);
    outputMeterLeft.setBounds (outputMeters.removeFromLeft (meterWidth).reduced (2, 0));
    outputMeterRight.setBounds (outputMeters.reduced (2, 0));

    auto bottomStrip = bounds.removeFromBottom (bottomStripHeight);
    detailToggleButton.setBounds (bottomStrip.removeFromRight (toggleWidth).reduced (3));

    pageBounds = bounds.reduced (5);
    // Both pages get the same bounds, the hidden one too, so switching between them needs no other
    // layout.
    moduleRack->setBounds (pageBounds);
    masterOverview->setBounds (pageBounds);
}

void MainComponent::paint (juce::Graphics& g)
{
    const auto width = getWidth();
    const auto height = getHeight();

    g.fillAll (kBackground);

    if (width > 0)
    {
        g.setColour (kTextDim.withAlpha (0.1f));
        g.drawHorizontalLine (headerHeight, 0.0f, (float) width);
    }

    // Ten pixels in from the sides and five from top and bottom. At full header height that is 96
    // - 10 = 86; the clamps keep a tiny window from producing a negative size.
    const juce::Rectangle<float> headerArea (10.0f,
                                             5.0f,
                                             (float) juce::jmax (width - 20, 0),
                                             (float) juce::jmax (juce::jmin (height, headerHeight) - 10, 0));

    // Only what lies in the repainted region is drawn: a readout update touches no text above it.
    if (g.clipRegionIntersects (headerArea.getSmallestIntegerContainer()))
        drawBrandHeader (g, headerArea);

    // The spectrum is opaque and draws the grid that frames it itself.

    const auto inputReadout = getReadoutBounds (false);
    if (g.clipRegionIntersects (inputReadout))
        drawLevelReadouts (g, inputReadout, readoutLevels[0], readoutLevels[1]);

    const auto outputReadout = getReadoutBounds (true);
    if (g.clipRegionIntersects (outputReadout))
        drawLevelReadouts (g, outputReadout, readoutLevels[2], readoutLevels[3]);
}

void MainComponent::drawBrandHeader (juce::Graphics& g, juce::Rectangle<float> area) const
{
    // Each line takes its height from what the previous ones left: 86 - 16 = 70, less 30 and 24,
    // leaves 16 for the last. The jmin calls let the lines shrink to nothing in a low window
    // instead of running out of the area.
    auto inner = area.reduced (12.0f, 8.0f);

    g.setColour (kAccent);
    g.setFont (headerFont (25.0f));
    g.drawText ("MORVA", inner.removeFromTop (juce::jmin (30.0f, inner.getHeight())), juce::Justification::centredLeft, true);

    g.setColour (kText);
    g.setFont (headerFont (18.0f));
    g.drawText ("CADELLE  /  MASTERING SUITE", inner.removeFromTop (juce::jmin (24.0f, inner.getHeight())), juce::Justification::centredLeft, true);

    g.setColour (kTextDim);
    g.setFont (headerFont (12.0f));
    g.drawText ("Morva Studio / vAntor engine", inner, juce::Justification::centredLeft, true);
}

void MainComponent::drawLevelReadouts (juce::Graphics& g, juce::Rectangle<int> area, float leftLevel, float rightLevel) const
{
    g.setColour (kTextDim);
    g.setFont (makeUiFont().withHeight (10.0f));
    // Fitted, not clipped: the box is as wide as "L -21.9 dB" in the face the layout was made
    // for, and a fallback face with wider glyphs would lose the unit.
    vantor::drawFittedLine (g, "L " + formatLevel (leftLevel), area.removeFromTop (area.getHeight() / 2), juce::Justification::centred);
    // The first removeFromTop has already cut the upper half off the area, so this draws in the
    // lower 13 of the 26 pixels.
    vantor::drawFittedLine (g, "R " + formatLevel (rightLevel), area, juce::Justification::centred);
}

//==============================================================================
void MainComponent::timerCallback()
{
    // One snapshot per tick, so meters and readouts show the same values. The order, input left
    // and right, then output left and right, is shared by meters, readoutTexts and readoutLevels;
    // the readout loop relies on it when it computes side * 2.
    const std::array<float, 4> peaks { processor.inputPeakLeft.load(),
                                       processor.inputPeakRight.load(),
                                       processor.outputPeakLeft.load(),
                                       processor.outputPeakRight.load() };
    const std::array<vantor::LevelMeter*, 4> meters { &inputMeterLeft, &inputMeterRight, &outputMeterLeft, &outputMeterRight };

    for (size_t i = 0; i < meters.size(); ++i)
    {
        if (std::abs (meters[i]->level - peaks[i]) > meterChangeThreshold)
        {
            meters[i]->level = peaks[i];
            meters[i]->repaint();
        }
    }

    if (isListening (assistantState))
    {
        // Measured from the clock rather than counted in ticks, so late or skipped timer calls do
        // not lengthen the listening time.
        listeningProgress = juce::jlimit (0.0, 1.0, (millisecondClock() - listeningStartMs) / listeningDurationMs);

        // The safe pointer turns null once the window has deleted itself, and the cast then gives
        // null as well, so a dialog that is already gone is skipped.
        if (auto* dialog = dynamic_cast<AssistantDialog*> (progressDialog.getComponent()))
        {
            dialog->progress = listeningProgress;
            dialog->repaint();
        }

        // Leaves the listening state whichever way it ends, so later ticks cannot complete the
        // same session again.
        if (listeningProgress >= 1.0)
            completeAssistantListening();
    }

    // The readouts lie outside the meters, so they need repaints of their own; a peak changes on
    // every block, so their text is refreshed at a readable pace rather than on every tick.
    const auto now = millisecondClock();

    if (now - lastReadoutRepaintMs < readoutIntervalMs)
        return;

    auto repainted = false;

    for (size_t side = 0; side < 2; ++side)
    {
        const auto first = side * 2;
        const auto leftText = formatLevel (peaks[first]);
        const auto rightText = formatLevel (peaks[first + 1]);

        // Compares the texts, not the levels: a change that vanishes in the rounding, such as
        // -12.01 to -12.02 dB, costs no repaint.
        if (leftText == readoutTexts[first] && rightText == readoutTexts[first + 1])
            continue;

        readoutTexts[first] = leftText;
        readoutTexts[first + 1] = rightText;
        // paint draws from these stored levels, not from the live peaks, so a repaint for another
        // reason shows the same numbers as before.
        readoutLevels[first] = peaks[first];
        readoutLevels[first + 1] = peaks[first + 1];
        repaint (getReadoutBounds (side == 1));
        repainted = true;
    }

    // The interval restarts only when something was redrawn. After a quiet stretch the first
    // change therefore shows on the next tick instead of waiting out an interval.
    if (repainted)
        lastReadoutRepaintMs = now;
}

//==============================================================================
void MainComponent::detailToggleClicked()
{
    showingDetailedControls = ! showingDetailedControls;
    detailToggleButton.setButtonText (showingDetailedControls ? "Simple controls" : "Detailed controls");
    moduleRack->setVisible (showingDetailedControls);
    masterOverview->setVisible (! showingDetailedControls);
    resized();
}

// Both buttons share one enabled flag because only one session can run. Callers pass true only
// when they return to idle; during a session the button that started it can show the progress text
// while the other keeps its idle caption.
void MainComponent::setWorkflowButtons (bool enabled, const juce::String& assistantText, const juce::String& referenceText)
{
    assistantButton->setButtonText (assistantText);
    referenceButton->setButtonText (referenceText);
    assistantButton->setEnabled (enabled);
    referenceButton->setEnabled (enabled);
}

void MainComponent::assistantButtonClicked()
{
    if (assistantState != AssistantUiState::idle)
        return;

    beginListeningSession (AssistantUiState::assistantListening,
                           listeningText,
                           "Cadelle Listening",
                           "Listening to your mix now.\nLoudness may rise after processing.\nPlay the loudest section if needed.");
}

void MainComponent::startReferenceWorkflow()
{
    // The state stays idle while the chooser is open, so it takes the separate flag to stop a
    // second click from opening another chooser.
    if (assistantState != AssistantUiState::idle || referenceChooserOpen)
        return;

    referenceChooserOpen = true;
    juce::Component::SafePointer<MainComponent> safeThis (this);

    if (referenceChooserLauncher != nullptr)
    {
        // When set, the launcher replaces the file dialog. It has to call the function even when
        // nothing was chosen, with an empty File, because the open flag is cleared only there;
        // until then the reference button does nothing.
        referenceChooserLauncher ([safeThis] (const juce::File& file) {
            if (safeThis != nullptr)
                safeThis->referenceFileSelected (file);
        });
        return;
    }

    // JUCE hands a chooser that picks files only to the desktop's dialog whenever there is one.
    const auto nativeDialog = juce::FileChooser::isPlatformDialogAvailable();
    // Kept in a member because the chooser must outlive this call: launchAsync returns at once and
    // the answer comes later.
    fileChooser = std::make_unique<juce::FileChooser> ("Choose a reference audio file", juce::File(), referenceFilePatterns (nativeDialog), true);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [safeThis] (const juce::FileChooser& chooser) {
                                  if (safeThis != nullptr)
                                      safeThis->referenceFileChosen (chooser);
                              });
}

// For a native dialog, gives each letter in both cases, since such a dialog may match
// case-sensitively: "*.wav" becomes "*.[wW][aA][vV]". JUCE's own browser ignores case but knows no
// bracket sets, so it gets the plain patterns.
juce::String MainComponent::referenceFilePatterns (bool forNativeDialog)
{
    const juce::String patterns ("*.wav;*.flac");

    if (! forNativeDialog)
        return patterns;

    juce::String anyCase;

    for (const auto c : patterns)
    {
        if (juce::CharacterFunctions::isLetter (c))
            anyCase << '[' << juce::CharacterFunctions::toLowerCase (c) << juce::CharacterFunctions::toUpperCase (c) << ']';
        else
            anyCase << c;
    }

    return anyCase;
}

void MainComponent::referenceFileChosen (const juce::FileChooser& chooser)
{
    // Copied out before the chooser is destroyed; a cancelled dialog yields an empty File, which
    // the next step treats as no choice.
    const auto file = chooser.getResult();
    fileChooser.reset(); // done with once its result is read; chooser refers to it no more
    referenceFileSelected (file);
}

void MainComponent::referenceFileSelected (const juce::File& file)
{
    // Cleared before any early return, so that after a cancel, a late choice or a failed load the
    // button can open the chooser again.
    referenceChooserOpen = false;

    // The chooser does not block the editor: a session started meanwhile keeps running, and the
    // file chosen late is not loaded over it.
    if (file == juce::File() || assistantState != AssistantUiState::idle)
        return;

    juce::String error;
    // The file is loaded synchronously on the message thread, so the editor does not respond until
    // it is done; the cursor shows that.
    juce::MouseCursor::showWaitCursor();
    const auto loaded = processor.loadReferenceFile (file, error);
    juce::MouseCursor::hideWaitCursor();

    if (! loaded)
    {
        AssistantDialog::showWarning (referenceTitle, error);
        return;
    }

    beginListeningSession (AssistantUiState::referenceListening,
                           listeningText,
                           "Reference Listening",
                           "Reference ready.\nListening to your mix now.\nPlay the loudest section.");
}

void MainComponent::beginListeningSession (AssistantUiState state,
                                           const juce::String& buttonText,
                                           const juce::String& title,
                                           const juce::String& message)
{
    closeAssistantDialog();
    // From here on, callbacks that captured the previous number fail their comparison and do
    // nothing.
    ++assistantSession;

    processor.captureRing.clear(); // a full, waiting enter of the capture lock

    assistantState = state;
    listeningProgress = 0.0;
    // Read after the ring has been cleared, so time spent waiting for its lock does not count as
    // listening.
    listeningStartMs = millisecondClock();

    setWorkflowButtons (false,
                        state == AssistantUiState::assistantListening ? buttonText : juce::String (idleAssistantText),
                        state == AssistantUiState::referenceListening ? buttonText : juce::String (idleReferenceText));

    const auto dialogNumber = ++progressDialogsOpened;
    // Set before the launch and captured by value, so the answer can be matched to this one dialog
    // even if another has replaced it by then.
    progressDialogNumber = dialogNumber;
    juce::Component::SafePointer<MainComponent> safeThis (this);
    const auto session = assistantSession;

    progressDialog = AssistantDialog::launch (AssistantDialog::createProgressDialog (title, message),
                                              *this,
                                              [safeThis, session, dialogNumber] (int result) {
                                                  if (safeThis != nullptr && safeThis->assistantSession == session)
                                                      safeThis->listeningDialogFinished (result, dialogNumber);
                                              });
}

void MainComponent::listeningDialogFinished (int result, juce::uint64 dialogNumber)
{
    // Only the Cancel of the dialog still showing, while it shows listening or analysis, ends
    // the session: a late answer must not tear down a newer Apply confirmation.
    const auto cancellable = isListening (assistantState) || assistantState == AssistantUiState::analysing;

    if (result == 0 && cancellable && dialogNumber == progressDialogNumber)
        resetAssistantSession();
}

void MainComponent::closeAssistantDialog()
{
    // Forgetting the number first means that no answer from the dialog being closed can pass for
    // the Cancel of a current one; the result 1 below is not the Cancel value either.
    progressDialogNumber = 0;
    AssistantDialog::dismiss (progressDialog, 1);
}

void MainComponent::completeAssistantListening()
{
    if (! isListening (assistantState))
        return;

    // Read before the state changes: both the reset and the step to analysing overwrite the only
    // record of which route this session took.
    const auto useReference = assistantState == AssistantUiState::referenceListening;

    if (processor.captureRing.getPeak() < listeningSignalGate)
    {
        resetAssistantSession();
        AssistantDialog::showWarning (useReference ? referenceTitle : assistantTitle, noSignalMessage);

        if (useReference)
            processor.clearReferenceFile();

        return;
    }

    // Set before the request is made, because assistantSuggestionReady drops results that arrive
    // in any other state. It also stops the timer from writing the progress, which would undo the
    // -1 below.
    assistantState = AssistantUiState::analysing;
    listeningProgress = -1.0;

    if (auto* dialog = dynamic_cast<AssistantDialog*> (progressDialog.getComponent()))
    {
        dialog->progress = -1.0; // the bar turns into the indeterminate sweep
        dialog->setMessageText ("Listening complete.\nAnalyzing audio and preparing your master...\nPlease wait for the Apply confirmation.");
        dialog->repaint();
    }

    setWorkflowButtons (false, useReference ? idleAssistantText : analysingText, useReference ? analysingText : idleReferenceText);

    juce::String referenceName;
    {
        // The spin lock covers only the copy of the string. The block ends it before the request
        // starts, so nobody spins on it for longer than that.
        const juce::SpinLock::ScopedLockType lock (processor.referenceLock);
        referenceName = processor.referenceFileName;
    }

    juce::Component::SafePointer<MainComponent> safeThis (this);
    const auto session = assistantSession;

    // The route and the file name travel in the callback by value, so the answer is handled with
    // what was true when it was requested.
    processor.createAssistantSuggestionAsync (
        useReference,
        [safeThis, useReference, referenceName, session] (bool success, vantor::MasteringParameters parameters, juce::String message) {
            if (safeThis != nullptr && safeThis->assistantSession == session)
                safeThis->assistantSuggestionReady (success, std::move (parameters), std::move (message), useReference, referenceName);
        });
}

void MainComponent::assistantSuggestionReady (bool success,
                                              vantor::MasteringParameters parameters,
                                              juce::String message,
                                              bool useReference,
                                              const juce::String& referenceName)
{
    if (assistantState != AssistantUiState::analysing)
        return; // stale

    closeAssistantDialog();
    // Neither listening nor analysing, so a late Cancel from the progress dialog no longer resets
    // the session, and both buttons stay disabled until the question is answered.
    assistantState = AssistantUiState::awaitingApplyConfirmation;
    setWorkflowButtons (false, idleAssistantText, idleReferenceText);

    const juce::String title = useReference ? referenceTitle : assistantTitle;

    if (success)
    {
        // Must be stored before the confirmation is shown, which returns without opening anything
        // when no parameters are pending. The title is kept for a warning that may follow the
        // answer.
        pendingParameters = std::move (parameters);
        pendingDialogTitle = title;

        const auto text = useReference ? "Reference analysis complete.\nApply the matched settings from \"" + shortenReferenceName (referenceName) + "\"?"
                                       : juce::String ("Analysis complete.\nApply the recommended mastering settings to the modules?");
        showAssistantApplyConfirmation (title, text);
        return;
    }

    // Failure skips the confirmation and goes straight back to idle; the message from the analysis
    // is used only here, with a general text when it is empty.
    assistantState = AssistantUiState::idle;
    setWorkflowButtons (true, idleAssistantText, idleReferenceText);
    AssistantDialog::showWarning (title,
                                  message.isNotEmpty() ? message
                                                       : juce::String ("Unable to build the mastering suggestion.\nTry listening again with a stronger signal."));

    if (useReference)
        processor.clearReferenceFile();
}

void MainComponent::showAssistantApplyConfirmation (const juce::String& title, const juce::String& message)
{
    if (! pendingParameters.has_value())
        return;

    juce::Component::SafePointer<MainComponent> safeThis (this);
    const auto session = assistantSession;

    confirmationDialog = AssistantDialog::launch (AssistantDialog::createConfirmation (title, message),
                                                  *this,
                                                  [safeThis, session] (int result) {
                                                      if (safeThis != nullptr && safeThis->assistantSession == session)
                                                          safeThis->applyConfirmationFinished (result);
                                                  });
}

void MainComponent::applyConfirmationFinished (int result)
{
    // The dialog has answered and is closing by itself, so the pointer is dropped and a later
    // reset will not dismiss it again.
    confirmationDialog = nullptr;
    assistantState = AssistantUiState::idle;
    setWorkflowButtons (true, idleAssistantText, idleReferenceText);

    // The order of the tests matters: the parameters are dereferenced only after "Apply" (1) and a
    // check that they exist. Cancel (0) skips both applying and the warning.
    if (result == 1 && pendingParameters.has_value() && ! processor.applyMasteringParameters (*pendingParameters))
        AssistantDialog::showWarning (pendingDialogTitle, "Unable to apply settings.\nNo valid audio profile is available.");

    // The reference and the pending values belong to this one question and are dropped after
    // either answer, but only now, since applying and the warning above still read them.
    processor.clearReferenceFile();
    pendingParameters.reset();
    pendingDialogTitle = juce::String();
}

// Returns to idle from any state: used by the destructor, by Cancel and when nothing was heard.
// The buttons must still exist, so the destructor calls it while its members are alive.
void MainComponent::resetAssistantSession()
{
    ++assistantSession; // every callback still on its way is now stale

    // Follows the new session number, so even an answer delivered during the cancellation would be
    // taken as stale.
    processor.cancelAssistantRequest();

    AssistantDialog::dismiss (confirmationDialog, 0);

    assistantState = AssistantUiState::idle;
    listeningProgress = 0.0;
    listeningStartMs = 0.0;

    setWorkflowButtons (true, idleAssistantText, idleReferenceText);

    pendingParameters.reset();
    pendingDialogTitle = juce::String();

    processor.clearReferenceFile();
    closeAssistantDialog();
}
