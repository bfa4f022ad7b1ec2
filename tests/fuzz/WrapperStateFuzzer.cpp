// libFuzzer target: arbitrary bytes as the component state a VST 3 host hands to the plug-in when it
// opens a project. The fuzzer is the host: it links the VST 3 wrapper (as the bundle does), creates
// the component and its controller through the plug-in's factory, and restores each input through
// IComponent::setState: from a stream that knows its size, from one that also hands its bytes over a
// few at a time (which must restore the very same state), and from one that does not know its size
// (the wrapper reads that kind differently). Afterwards every parameter the controller shows must be
// finite and in 0..1, and the component must still process audio to finite output.
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <vector>

extern "C" Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();
extern "C" bool ModuleEntry (void* sharedLibraryHandle);

namespace
{
using namespace Steinberg;

bool sameIid (const TUID a, const TUID b) noexcept { return std::memcmp (a, b, sizeof (TUID)) == 0; }

/** A host's stream over bytes it owns (an exact-size copy, so the sanitizer sees a read past the
    end), with or without ISizeableStream, handing over at most maxBytesPerRead bytes a read;
    also collects what the plug-in writes. Lives on the stack: the reference count is only kept
    to answer the calls. */
class BlockStream : public IBStream, public ISizeableStream
{
public:
    BlockStream (const std::uint8_t* data, size_t size, bool knowsItsSize, size_t maxBytesPerRead = SIZE_MAX)
        : bytes (data, data + size),
          sizeable (knowsItsSize),
          maxPerRead (maxBytesPerRead)
    {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, FUnknown::iid) || sameIid (iid, IBStream::iid))
            *obj = static_cast<IBStream*> (this);
        else if (sizeable && sameIid (iid, ISizeableStream::iid))
            *obj = static_cast<ISizeableStream*> (this);
        else
            return (*obj = nullptr, kNoInterface);

        addRef();
        return kResultOk;
    }

    uint32 PLUGIN_API addRef() override { return ++refCount; }
    uint32 PLUGIN_API release() override { return --refCount; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto available = bytes.size() - position;
        const auto count = numBytes > 0 ? std::min ({ (size_t) numBytes, available, maxPerRead }) : 0;

        if (count > 0)
            std::memcpy (buffer, bytes.data() + position, count);

        position += count;

        if (numBytesRead != nullptr)
            *numBytesRead = (int32) count;

        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;

        const auto* source = static_cast<const std::uint8_t*> (buffer);
        bytes.resize (std::max (bytes.size(), position + (size_t) numBytes));
        std::copy (source, source + numBytes, bytes.begin() + (std::ptrdiff_t) position);
        position += (size_t) numBytes;

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekSet ? 0 : (mode == kIBSeekCur ? (int64) position : (int64) bytes.size());
        const auto target = base + pos;

        if (target < 0 || target > (int64) bytes.size())
            return kResultFalse;

        position = (size_t) target;

        if (result != nullptr)
            *result = target;

        return kResultTrue;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos == nullptr)
            return kInvalidArgument;

        *pos = (int64) position;
        return kResultTrue;
    }

    tresult PLUGIN_API getStreamSize (int64& size) override
    {
        size = (int64) bytes.size();
        return kResultTrue;
    }

    tresult PLUGIN_API setStreamSize (int64) override { return kNotImplemented; }

    const std::vector<std::uint8_t>& data() const noexcept { return bytes; }

private:
    std::vector<std::uint8_t> bytes;
    size_t position = 0;
    bool sizeable;
    size_t maxPerRead;
    uint32 refCount = 1;
};

template <typename Interface>
struct Releaser
{
    void operator() (Interface* object) const noexcept
    {
        if (object != nullptr)
            object->release();
    }
};

template <typename Interface>
using ComPtr = std::unique_ptr<Interface, Releaser<Interface>>;

template <typename Interface>
ComPtr<Interface> queryAs (FUnknown* object)
{
    void* result = nullptr;

    if (object == nullptr || object->queryInterface (Interface::iid, &result) != kResultOk)
        return {};

    return ComPtr<Interface> (static_cast<Interface*> (result));
}

/** Creates the plug-in as a host does and checks each restored input. */
class WrapperStateCheck
{
public:
    WrapperStateCheck()
    {
        ModuleEntry (nullptr);
        factory = GetPluginFactory();

        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info {};
            factory->getClassInfo (i, &info);

            if (std::strcmp (info.category, kVstAudioEffectClass) == 0)
                component = create<Vst::IComponent> (info.cid);
            else if (std::strcmp (info.category, kVstComponentControllerClass) == 0)
                controller = create<Vst::IEditController> (info.cid);
        }

        if (component == nullptr || controller == nullptr)
            fail ("the factory has no component or no controller");

        component->initialize (nullptr);
        controller->initialize (nullptr);

        auto componentConnection = queryAs<Vst::IConnectionPoint> (component.get());
        auto controllerConnection = queryAs<Vst::IConnectionPoint> (controller.get());

        if (componentConnection == nullptr || controllerConnection == nullptr)
            fail ("component and controller cannot be connected");

        componentConnection->connect (controllerConnection.get());
        controllerConnection->connect (componentConnection.get());

        processor = queryAs<Vst::IAudioProcessor> (component.get());

        if (processor == nullptr)
            fail ("the component is no audio processor");

        Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
        processor->setBusArrangements (&stereo, 1, &stereo, 1);

        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, 48000.0 };
        processor->setupProcessing (setup);
        component->setActive (true);
        processor->setProcessing (true);

        defaultState = savedState();

        std::mt19937 rng (29u);
        std::normal_distribution<float> noise (0.0f, 0.25f);

        for (auto& channel : input)
            for (auto& sample : channel)
                sample = noise (rng);
    }

    void check (const std::uint8_t* data, size_t size)
    {
        restore (defaultState.data(), defaultState.size(), true);
        restore (data, size, true);
        checkParameters ("sized stream");
        checkAudio ("sized stream");
        const auto restoredWhole = savedState();

        restore (defaultState.data(), defaultState.size(), true);
        restore (data, size, true, 7);

        if (savedState() != restoredWhole)
            fail ("a stream read in pieces restores another state than one read whole");

        restore (defaultState.data(), defaultState.size(), true);
        restore (data, size, false);
        checkParameters ("plain stream");
        checkAudio ("plain stream");
    }

private:
    static constexpr int32 blockSize = 64;
    static constexpr int numBlocks = 2;

    [[noreturn]] static void fail (const char* what, const char* stream = "")
    {
        std::fprintf (stderr, "wrapper state fuzzer: %s %s\n", what, stream);
        std::abort();
    }

    template <typename Interface>
    ComPtr<Interface> create (const TUID cid)
    {
        void* object = nullptr;

        if (factory->createInstance (cid, Interface::iid, &object) != kResultOk)
            return {};

        return ComPtr<Interface> (static_cast<Interface*> (object));
    }

    // As a host opening a project: the component reads the block, then the controller is told.
    void restore (const std::uint8_t* data, size_t size, bool knowsItsSize, size_t maxBytesPerRead = SIZE_MAX)
    {
        BlockStream stream (data, size, knowsItsSize, maxBytesPerRead);
        component->setState (&stream);

        BlockStream forController (data, size, knowsItsSize);
        controller->setComponentState (&forController);
    }

    std::vector<std::uint8_t> savedState()
    {
        BlockStream saved (nullptr, 0, true);
        component->getState (&saved);
        return saved.data();
    }

    void checkParameters (const char* stream) const
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};

            if (controller->getParameterInfo (i, info) != kResultOk)
                fail ("a parameter has no info");

            const auto value = controller->getParamNormalized (info.id);

            if (! std::isfinite (value) || value < 0.0 || value > 1.0)
                fail ("a parameter is out of range", stream);
        }
    }

    void checkAudio (const char* stream)
    {
        for (int block = 0; block < numBlocks; ++block)
        {
            std::array<std::array<float, blockSize>, 2> in = input, out {};
            std::array<float*, 2> inPointers { in[0].data(), in[1].data() }, outPointers { out[0].data(), out[1].data() };

            Vst::AudioBusBuffers inBus {}, outBus {};
            inBus.numChannels = outBus.numChannels = 2;
            inBus.channelBuffers32 = inPointers.data();
            outBus.channelBuffers32 = outPointers.data();

            Vst::ProcessData processData {};
            processData.processMode = Vst::kRealtime;
            processData.symbolicSampleSize = Vst::kSample32;
            processData.numSamples = blockSize;
            processData.numInputs = processData.numOutputs = 1;
            processData.inputs = &inBus;
            processData.outputs = &outBus;

            if (processor->process (processData) != kResultOk)
                fail ("the component refuses to process", stream);

            for (const auto& channel : out)
                for (const auto sample : channel)
                    if (! std::isfinite (sample))
                        fail ("non-finite output", stream);
        }
    }

    IPluginFactory* factory = nullptr; // the module's own, for the life of the process
    ComPtr<Vst::IComponent> component;
    ComPtr<Vst::IEditController> controller;
    ComPtr<Vst::IAudioProcessor> processor;
    std::vector<std::uint8_t> defaultState;
    std::array<std::array<float, blockSize>, 2> input {};
};

// Never destroyed: libFuzzer leaves through exit(), after JUCE's own statics are gone.
WrapperStateCheck* wrapperCheck = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    wrapperCheck = new WrapperStateCheck();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    wrapperCheck->check (data, size);
    return 0;
}
