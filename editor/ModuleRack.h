#pragma once

#include "editor/ModuleWrapper.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class VantorAudioProcessor;

/** The detailed page: a tab per module that has an editor, in chain order, and under the tabs
    the selected module's frame. The rack is also where the user reorders the chain. */
class ModuleRack : public juce::Viewport
{
public:
    explicit ModuleRack (VantorAudioProcessor& processor);
    ~ModuleRack() override;

    void resized() override;

    /** Rebuilds every tab, frame and module editor from the processor's chain. */
    void updateModuleList();

    /** Swaps the module at this chain position with the one before it, later on the message
        thread, then rewires the chain and rebuilds the rack once. */
    void moveModuleUp (int chainIndex);

    /** Likewise with the module after it. */
    void moveModuleDown (int chainIndex);

    int getNumFrames() const noexcept { return wrappers.size(); }
    vantor::ModuleWrapper* getFrame (int index) const noexcept { return wrappers[index]; }
    juce::TextButton* getTab (int index) const noexcept { return tabs[index]; }
    int getSelectedIndex() const noexcept { return selectedIndex; }

private:
    void tabClicked (int index);
    void wrapperHeightChanged();
    void postMove (int chainIndex, int offset);
    void applyMove (const juce::AudioProcessor* module, int chainIndex, int offset);

    VantorAudioProcessor& processor;
    std::unique_ptr<juce::Component> content;
    juce::OwnedArray<vantor::ModuleWrapper> wrappers;
    juce::OwnedArray<juce::TextButton> tabs;
    int selectedIndex = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModuleRack)
};
