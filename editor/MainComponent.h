#pragma once

#include "assistant/MasteringParameters.h"
#include "editor/LevelMeter.h"
#include "editor/MasterOverview.h"
#include "editor/ModuleRack.h"
#include "editor/SpectrumAnalyzer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class VantorAudioProcessor;

/** The editor's content: the brand header, the two assistant buttons, the live spectrum, the input
    and output meters with their readouts, and the place of the control pages with the button that
    switches them. */
class MainComponent : public juce::Component,
                      public juce::Timer
{
public:
    static constexpr int defaultWidth = 960;
    static constexpr int defaultHeight = 740;
    static constexpr int timerIntervalMs = 16;
    static constexpr double readoutIntervalMs = 1000.0 / 15.0; // readouts repaint at most 15 times a second
    static constexpr double defaultListeningDurationMs = 60000.0;

    /** Where the assistant workflow stands. */
    enum class AssistantUiState
    {
        idle,
        assistantListening,
        referenceListening,
        analysing,
        awaitingApplyConfirmation
    };

    explicit MainComponent (VantorAudioProcessor& processor);
    ~MainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Every 16 ms: copies the processor's four peaks into the meters that moved and repaints
        them, and repaints the level readouts whose text changed. */
    void timerCallback() override;

    /** A peak level as the readouts show it: "-inf" below -60 dBFS, else dB with one decimal. */
    static juce::String formatLevel (float level);

    /** Where the control pages go. */
    juce::Rectangle<int> getPageBounds() const noexcept { return pageBounds; }

    /** The readout areas under the input and output meters. */
    juce::Rectangle<int> getReadoutBounds (bool output) const noexcept;

    /** The file patterns of the reference chooser: WAV and FLAC files, whatever the case of their
        extensions. JUCE's own file browser matches "*.wav;*.flac" regardless of case. The desktop's
        dialog that JUCE starts instead when it can (zenity or kdialog) reads the patterns as shell
        globs, which zenity matches case by case, so there each letter becomes a bracket of both
        cases ("*.[wW][aA][vV]"); JUCE's own browser would take such brackets literally. */
    static juce::String referenceFilePatterns (bool forNativeDialog);

    /** The millisecond clock that paces the readouts and the listening; tests replace it. */
    std::function<double()> millisecondClock = [] { return juce::Time::getMillisecondCounterHiRes(); };

    /** Opens the reference file chooser and later hands the chosen file (or the empty file when
        the user cancelled) to the given function. Empty: the system's own chooser. Tests stand in
        a chooser of their own here. */
    std::function<void (std::function<void (const juce::File&)>)> referenceChooserLauncher;

    AssistantUiState getAssistantState() const noexcept { return assistantState; }
    juce::uint64 getAssistantSession() const noexcept { return assistantSession; }

    /** The length of the next listening sessions, in ms (60 s unless a test shortens it). */
    void setListeningDurationMs (double durationMs) noexcept { listeningDurationMs = durationMs; }

private:
    void drawBrandHeader (juce::Graphics& g, juce::Rectangle<float> area) const;
    void drawLevelReadouts (juce::Graphics& g, juce::Rectangle<int> area, float leftLevel, float rightLevel) const;
    void detailToggleClicked();
    double currentSampleRate() const;

    // The assistant workflow: listening, the request, the Apply confirmation, and the ends of a
    // session. Everything runs on the message thread.
    void assistantButtonClicked();
    void startReferenceWorkflow();
    void referenceFileChosen (const juce::FileChooser& chooser);
    void referenceFileSelected (const juce::File& file);
    void beginListeningSession (AssistantUiState state, const juce::String& buttonText, const juce::String& title, const juce::String& message);
    void closeAssistantDialog();
    void completeAssistantListening();
    void assistantSuggestionReady (bool success, vantor::MasteringParameters parameters, juce::String message, bool useReference, const juce::String& referenceName);
    void showAssistantApplyConfirmation (const juce::String& title, const juce::String& message);
    void applyConfirmationFinished (int result);
    void listeningDialogFinished (int result, juce::uint64 dialogNumber);
    void resetAssistantSession();
    void setWorkflowButtons (bool enabled, const juce::String& assistantText, const juce::String& referenceText);

    VantorAudioProcessor& processor;
    vantor::SpectrumAnalyzer spectrumAnalyzer;
    vantor::LevelMeter inputMeterLeft, inputMeterRight, outputMeterLeft, outputMeterRight;
    std::unique_ptr<ModuleRack> moduleRack;
    std::unique_ptr<MasterOverview> masterOverview;
    juce::TextButton detailToggleButton { "Detailed controls", {} };
    bool showingDetailedControls = false;
    std::unique_ptr<juce::TextButton> referenceButton;
    std::unique_ptr<juce::TextButton> assistantButton;
    AssistantUiState assistantState = AssistantUiState::idle;
    double listeningProgress = 0.0;
    double listeningStartMs = 0.0;
    double listeningDurationMs = defaultListeningDurationMs;
    std::optional<vantor::MasteringParameters> pendingParameters;
    juce::String pendingDialogTitle;
    juce::Component::SafePointer<juce::AlertWindow> progressDialog;
    juce::Component::SafePointer<juce::AlertWindow> confirmationDialog;
    juce::uint64 assistantSession = 0;
    std::unique_ptr<juce::FileChooser> fileChooser;

    // Which progress dialog is the current one (0: none), so that only its own Cancel ends a session.
    juce::uint64 progressDialogNumber = 0;
    juce::uint64 progressDialogsOpened = 0;
    // True from opening the reference chooser until it answers; a second chooser is not opened.
    bool referenceChooserOpen = false;

    juce::Rectangle<int> pageBounds;

    // Levels the readouts show (input left, input right, output left, output right), the texts
    // they were last repainted with, and when.
    std::array<float, 4> readoutLevels {};
    std::array<juce::String, 4> readoutTexts;
    double lastReadoutRepaintMs = -1.0e9;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
