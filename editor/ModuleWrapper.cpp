/*
 * Puts a header with a title and buttons above one module's editor, and shrinks to that header
 * when collapsed. Bypass and mode are tied to the module's parameters through attachments, while
 * moves and height changes are only reported through callbacks, leaving the owner to act on them.
 * The constructor creates the controls and attachments before it sets the size, because resized
 * places the mode selector only once its attachment exists.
 */
#include "editor/ModuleWrapper.h"

#include "editor/Palette.h"
#include "engine/modules/MaximizerModule.h"

namespace vantor
{

namespace
{
// Header slices from the right edge: collapse, move down, move up, bypass, then the mode selector.
constexpr int iconSliceWidth = 40;
constexpr int bypassSliceWidth = 72;
constexpr int modeSliceWidth = 148;
constexpr int buttonInset = 5;
constexpr int modeInset = 4;
constexpr int frameWidth = 780;

juce::String frameTitle (const juce::String& moduleName)
{
    return moduleName == "Graphic EQ" ? juce::String ("PARAMETRIC EQUALIZER") : moduleName;
}
} // namespace

ModuleWrapper::ModuleWrapper (const juce::String& moduleName,
                              std::unique_ptr<juce::AudioProcessorEditor> moduleEditor,
                              juce::RangedAudioParameter* bypassParameter,
                              juce::AudioProcessor* module)
    : title (frameTitle (moduleName)),
      editor (std::move (moduleEditor))
{
    bypassButton.setButtonText ("Bypass");
    bypassButton.setTooltip ("Bypass this processing stage");
    bypassButton.setClickingTogglesState (true);
    bypassButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::red.darker (0.4f));
    addAndMakeVisible (bypassButton);

    if (bypassParameter != nullptr)
    {
        // Parameter to button: the toggle is set without a notification, so a change from the host
        // does not run onClick and write the value back. The click handler below covers the other
        // direction.
        bypassAttachment = std::make_unique<juce::ParameterAttachment> (
            *bypassParameter,
            [this] (float value) { bypassButton.setToggleState (value > 0.5f, juce::dontSendNotification); },
            nullptr);

        bypassButton.onClick = [this, bypassParameter] {
            bypassParameter->setValueNotifyingHost (bypassButton.getToggleState() ? 1.0f : 0.0f);
        };

        // The attachment reports later changes only, so the starting state is read by hand.
        bypassButton.setToggleState (bypassParameter->getValue() > 0.5f, juce::dontSendNotification);
    }

    collapseButton.setButtonText ("^");
    collapseButton.setClickingTogglesState (true);
    collapseButton.onClick = [this] { toggleCollapsed(); };
    addAndMakeVisible (collapseButton);

    moveUpButton.setButtonText (juce::String::charToString (0x2191));
    moveUpButton.onClick = [this] {
        if (onMoveUp)
            onMoveUp();
    };
    addAndMakeVisible (moveUpButton);

    moveDownButton.setButtonText (juce::String::charToString (0x2193));
    moveDownButton.onClick = [this] {
        if (onMoveDown)
            onMoveDown();
    };
    addAndMakeVisible (moveDownButton);

    if (auto* maximizer = dynamic_cast<MaximizerModule*> (module))
    {
        // The items must be in the box before the attachment is made, since it maps the
        // parameter's normalised value onto the item count: with three items, 0.5 gives index 1,
        // "Loud".
        addAndMakeVisible (modeBox);
        modeBox.addItem ("Transparent", 1);
        modeBox.addItem ("Loud", 2);
        modeBox.addItem ("Safe", 3);
        modeBox.setJustificationType (juce::Justification::centredLeft);
        modeBox.setColour (juce::ComboBox::backgroundColourId, kPanel.darker (0.15f));
        modeBox.setColour (juce::ComboBox::outlineColourId, kTextDim.withAlpha (0.28f));
        modeBox.setColour (juce::ComboBox::textColourId, kText);
        modeBox.setColour (juce::ComboBox::arrowColourId, kAccent);

        if (maximizer->parameters.getParameter ("Mode") != nullptr)
            modeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (maximizer->parameters, "Mode", modeBox);
    }

    if (editor != nullptr)
    {
        addAndMakeVisible (*editor);
        // Read before setSize, while the editor still has the height it chose for itself; resized
        // later gives it exactly that height back.
        expandedHeight = editor->getHeight() + collapsedHeight;
    }

    setSize (frameWidth, expandedHeight);
}

ModuleWrapper::~ModuleWrapper()
{
    // The attachments call into the button and the selector, so they go while both still exist.
    modeAttachment.reset();
    bypassAttachment.reset();
}

void ModuleWrapper::toggleCollapsed()
{
    // The click has already flipped the toggle. The flag must be set before setSize, because
    // resized reads it, and the callback comes last so that its receiver sees the new height.
    collapsed = collapseButton.getToggleState();
    collapseButton.setButtonText (collapsed ? "v" : "^");

    if (editor != nullptr)
        editor->setVisible (! collapsed);

    setSize (getWidth(), collapsed ? collapsedHeight : expandedHeight);

    if (onHeightChanged)
        onHeightChanged();
}

void ModuleWrapper::resized()
{
    const auto headerHeight = juce::jmin (getHeight(), collapsedHeight);
    auto header = juce::Rectangle<int> (0, 0, getWidth(), headerHeight);

    // Each slice is cut from what the previous one left, so this order fixes the layout. At a
    // width of 780 the bypass slice spans 588 to 660 and the mode slice 440 to 588.
    collapseButton.setBounds (header.removeFromRight (iconSliceWidth).reduced (buttonInset));
    moveDownButton.setBounds (header.removeFromRight (iconSliceWidth).reduced (buttonInset));
    moveUpButton.setBounds (header.removeFromRight (iconSliceWidth).reduced (buttonInset));
    bypassButton.setBounds (header.removeFromRight (bypassSliceWidth).reduced (buttonInset));

    if (modeAttachment != nullptr)
        modeBox.setBounds (header.removeFromRight (modeSliceWidth).reduced (modeInset));

    if (editor != nullptr && ! collapsed)
        editor->setBounds (0, headerHeight, getWidth(), getHeight() - headerHeight);
}

void ModuleWrapper::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (kPanel);
    g.fillRoundedRectangle (bounds, 5.0f);

    // Room the header's controls take from the right: four buttons, plus the mode selector.
    const auto controlsWidth = modeAttachment != nullptr ? 348 : 192;
    g.setColour (kText);
    g.setFont (makeUiFont().withHeight (18.0f));
    // The reserved widths must keep up with the slice constants: 3 x 40 + 72 = 192, and the mode
    // slice brings that to 340, within 348. At a width of 780 the title then ends at 15 + 404 =
    // 419, left of the selector.
    g.drawText (title, juce::Rectangle<int> (15, 5, juce::jmax (getWidth() - controlsWidth - 28, 80), 20), juce::Justification::centredLeft, true);

    g.setColour (kTextDim.withAlpha (0.1f));
    g.drawRoundedRectangle (bounds, 5.0f, 1.0f);
}

} // namespace vantor
