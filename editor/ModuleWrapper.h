#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace vantor
{

/** The rack's frame around one module's editor: a header with the module's title, its bypass
    toggle, move-up, move-down and collapse buttons and, for the maximizer, its mode selector. */
class ModuleWrapper : public juce::Component
{
public:
    /** editor and bypassParameter may be null; module is the processor the editor belongs to. */
    ModuleWrapper (const juce::String& moduleName,
                   std::unique_ptr<juce::AudioProcessorEditor> editor,
                   juce::RangedAudioParameter* bypassParameter,
                   juce::AudioProcessor* module);
    ~ModuleWrapper() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Shows the header only, or the header and the editor, as the collapse button says. */
    void toggleCollapsed();

    /** The module's editor, or null. */
    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }

    /** The header's title: the frame's name for the module. */
    const juce::String& getTitle() const noexcept { return title; }

    bool isCollapsed() const noexcept { return collapsed; }

    std::function<void()> onHeightChanged;
    std::function<void()> onMoveUp;
    std::function<void()> onMoveDown;

private:
    juce::String title;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::TextButton bypassButton { "B" };
    juce::TextButton collapseButton { "^" };
    juce::TextButton moveUpButton { "U" };
    juce::TextButton moveDownButton { "D" };
    juce::ComboBox modeBox;
    std::unique_ptr<juce::ParameterAttachment> bypassAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> modeAttachment;
    bool collapsed = false;
    int collapsedHeight = 30;
    int expandedHeight = 230;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModuleWrapper)
};

} // namespace vantor
