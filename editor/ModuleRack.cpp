/*
 * Builds one tab and one frame for each module in the processor's chain that has an editor, and
 * shows only the selected frame. Layout is settled in resized: a rebuild, a tab click and a
 * frame's change of height all end there. A move runs from a frame's button through a posted
 * message to a swap in the processor's node list, then a full rebuild. Modules without an editor
 * get no frame, so a frame index and a chain index can differ.
 */
#include "editor/ModuleRack.h"

#include "engine/VantorAudioProcessor.h"
#include "engine/modules/MasteringModule.h"

#include <utility>

namespace
{
constexpr int tabHeight = 32;
constexpr int tabGap = 5;
constexpr int frameTop = 44;
} // namespace

ModuleRack::ModuleRack (VantorAudioProcessor& p)
    : processor (p),
      content (std::make_unique<juce::Component>())
{
    // False leaves ownership with the unique_ptr; the viewport must not delete the content as
    // well.
    setViewedComponent (content.get(), false);
    setScrollBarsShown (true, false);
}

ModuleRack::~ModuleRack()
{
    // Tabs and frames are children of the content, so they go first, and the viewport drops its
    // view before the content is freed.
    tabs.clear();
    wrappers.clear();
    setViewedComponent (nullptr, false);
    content.reset();
}

void ModuleRack::updateModuleList()
{
    tabs.clear();
    wrappers.clear();
    content->removeAllChildren();

    if (processor.moduleNodes.empty())
    {
        resized();
        return;
    }

    for (int i = 0; i < (int) processor.moduleNodes.size(); ++i)
    {
        const auto& node = processor.moduleNodes[(size_t) i];
        auto* module = node != nullptr ? node->getProcessor() : nullptr;

        if (module == nullptr || ! module->hasEditor())
            continue;

        const auto name = module->getName();
        auto* bypass = dynamic_cast<vantor::MasteringModule*> (module) != nullptr
                           ? dynamic_cast<juce::RangedAudioParameter*> (module->getBypassParameter())
                           : nullptr;

        // Taken before the add, so it is the new frame's own index. With four nodes of which the
        // second has no editor, the third gets frameIndex 1 but i 2: tabs select by the former,
        // moves use the latter.
        const auto frameIndex = wrappers.size();
        auto* frame = wrappers.add (std::make_unique<vantor::ModuleWrapper> (name, std::unique_ptr<juce::AudioProcessorEditor> (module->createEditor()), bypass, module));
        content->addAndMakeVisible (frame);

        auto* tab = tabs.add (std::make_unique<juce::TextButton> (name == "Graphic EQ" ? juce::String ("Equalizer") : name));
        content->addAndMakeVisible (tab);

        tab->onClick = [this, frameIndex] { tabClicked (frameIndex); };
        frame->onHeightChanged = [this] { wrapperHeightChanged(); };
        frame->onMoveUp = [this, i] { moveModuleUp (i); };
        frame->onMoveDown = [this, i] { moveModuleDown (i); };
    }

    resized();
}

void ModuleRack::resized()
{
    juce::Viewport::resized();

    // A rebuild can leave fewer frames than before: with three left, an index of 4 becomes 2, and
    // with none it becomes 0.
    selectedIndex = juce::jlimit (0, juce::jmax (wrappers.size() - 1, 0), selectedIndex);

    const auto contentWidth = juce::jmax (getWidth() - getScrollBarThickness(), 1);
    const auto share = contentWidth / juce::jmax (tabs.size(), 1);

    if (wrappers.isEmpty())
    {
        content->setSize (contentWidth, juce::jmax (getHeight(), frameTop));
        return;
    }

    for (int k = 0; k < wrappers.size(); ++k)
    {
        const auto selected = k == selectedIndex;
        auto* frame = wrappers[k];
        frame->setVisible (selected);

        if (auto* tab = tabs[k])
        {
            tab->setToggleState (selected, juce::dontSendNotification);
            tab->setBounds (k * share, 0, share - tabGap, tabHeight);
        }
    }

    auto* frame = wrappers[selectedIndex];
    // The width follows the rack but the height stays the frame's own, which is how collapsing
    // reaches the scroll range.
    frame->setBounds (0, frameTop, contentWidth, frame->getHeight());
    content->setSize (contentWidth, juce::jmax (frameTop + frame->getHeight(), getHeight()));
}

void ModuleRack::tabClicked (int index)
{
    selectedIndex = index;
    resized();
}

void ModuleRack::wrapperHeightChanged()
{
    resized();
}

void ModuleRack::moveModuleUp (int chainIndex)
{
    postMove (chainIndex, -1);
}

void ModuleRack::moveModuleDown (int chainIndex)
{
    postMove (chainIndex, 1);
}

void ModuleRack::postMove (int chainIndex, int offset)
{
    // The rebuild that follows a move destroys the frame whose button is still inside its
    // click: the move runs after the click has returned.
    const auto count = (int) processor.moduleNodes.size();
    const juce::AudioProcessor* module = juce::isPositiveAndBelow (chainIndex, count) && processor.moduleNodes[(size_t) chainIndex] != nullptr
                                             ? processor.moduleNodes[(size_t) chainIndex]->getProcessor()
                                             : nullptr;

    // The module pointer serves only as an identity to compare, and the SafePointer turns null if
    // the rack is deleted before the message runs.
    juce::MessageManager::callAsync ([rack = juce::Component::SafePointer<ModuleRack> (this), module, chainIndex, offset] {
        if (rack != nullptr)
            rack->applyMove (module, chainIndex, offset);
    });
}

void ModuleRack::applyMove (const juce::AudioProcessor* module, int chainIndex, int offset)
{
    auto& nodes = processor.moduleNodes;
    const auto count = (int) nodes.size();

    // Something else may have reordered the chain since the click: follow the module itself.
    if (module != nullptr && ! (juce::isPositiveAndBelow (chainIndex, count) && nodes[(size_t) chainIndex]->getProcessor() == module))
    {
        // Stays -1 if the module has left the chain. With an offset of 1 the target is then 0, a
        // valid index, so the test below checks both.
        chainIndex = -1;

        for (int i = 0; i < count; ++i)
            if (nodes[(size_t) i] != nullptr && nodes[(size_t) i]->getProcessor() == module)
                chainIndex = i;
    }

    const auto target = chainIndex + offset;

    if (juce::isPositiveAndBelow (chainIndex, count) && juce::isPositiveAndBelow (target, count))
    {
        std::swap (nodes[(size_t) chainIndex], nodes[(size_t) target]);
        processor.rebuildConnections();
    }

    // The rack is the one view of the chain's order: it rebuilds itself once here rather than
    // once more through the processor's chain-changed callback.
    updateModuleList();
}
