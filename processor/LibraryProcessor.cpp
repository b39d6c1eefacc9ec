#include "LibraryProcessor.h"
#include "views/LibraryEditor.h"

namespace
{
    constexpr int maxPreviewChannels = 2;
}

LibraryProcessor::LibraryProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    formatManager.registerBasicFormats();
}

LibraryProcessor::~LibraryProcessor()
{
    transport.setSource (nullptr);
}

const juce::String LibraryProcessor::getName() const
{
    return juce::String (juce::CharPointer_UTF8 (JucePlugin_Name));
}

//==============================================================================
void LibraryProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    if (previewBuffer.getNumChannels() != maxPreviewChannels
        || previewBuffer.getNumSamples() != maximumExpectedSamplesPerBlock)
        previewBuffer.setSize (maxPreviewChannels, maximumExpectedSamplesPerBlock);

    transport.prepareToPlay (maximumExpectedSamplesPerBlock, sampleRate);
}

void LibraryProcessor::releaseResources()
{
    transport.releaseResources();
}

void LibraryProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();

    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, numSamples);

    const juce::ScopedTryLock tryLock (previewLock);

    if (! tryLock.isLocked() || ! transport.isPlaying() || previewBuffer.getNumSamples() < numSamples)
        return;

    previewBuffer.clear();
    transport.getNextAudioBlock (juce::AudioSourceChannelInfo (&previewBuffer, 0, numSamples));

    const auto gain = previewGain.load (std::memory_order_relaxed);

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        buffer.addFrom (channel, 0, previewBuffer, juce::jmin (channel, 1), 0, numSamples, gain);
}

//==============================================================================
double LibraryProcessor::getTailLengthSeconds() const     { return 0.0; }
bool LibraryProcessor::acceptsMidi() const                { return false; }
bool LibraryProcessor::producesMidi() const               { return false; }

juce::AudioProcessorEditor* LibraryProcessor::createEditor()  { return new LibraryEditor (*this); }
bool LibraryProcessor::hasEditor() const                      { return true; }

int LibraryProcessor::getNumPrograms()                                  { return 1; }
int LibraryProcessor::getCurrentProgram()                               { return 0; }
void LibraryProcessor::setCurrentProgram (int)                          {}
// Hosts and the VST3 validator refuse a program without a name.
const juce::String LibraryProcessor::getProgramName (int)               { return "Default"; }
void LibraryProcessor::changeProgramName (int, const juce::String&)     {}

// Nothing lives in the host's project: sign-in, language and the rest are in the settings file.
void LibraryProcessor::getStateInformation (juce::MemoryBlock&)         {}
void LibraryProcessor::setStateInformation (const void*, int)           {}

bool LibraryProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    const auto input = layouts.getMainInputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return input.isDisabled() || input == output;
}

//==============================================================================
bool LibraryProcessor::startPreview (const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (file));

    if (reader == nullptr)
        return false;

    const auto fileSampleRate = reader->sampleRate;
    auto newSource = std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true);

    const juce::ScopedLock sl (previewLock);

    // Selecting a source stops the transport without waiting for the audio thread.
    transport.setSource (newSource.get(), 0, nullptr, fileSampleRate, maxPreviewChannels);
    readerSource = std::move (newSource);
    transport.setPosition (0.0);
    transport.start();
    return true;
}

void LibraryProcessor::stopPreview()
{
    const juce::ScopedLock sl (previewLock);
    haltTransport();
}

void LibraryProcessor::haltTransport()
{
    // AudioTransportSource::stop() spins until the audio callback has rendered the stop, which
    // cannot happen while previewLock is held (and processBlock no longer feeds a stopped
    // transport), so it would hold the message thread for a second each time. Selecting the
    // same source again stops it at once; the source stays set for the next start.
    if (transport.isPlaying() && readerSource != nullptr)
        transport.setSource (readerSource.get(), 0, nullptr,
                             readerSource->getAudioFormatReader()->sampleRate, maxPreviewChannels);
}

double LibraryProcessor::previewProgress() const
{
    const auto length = transport.getLengthInSeconds();
    return length > 0.0 ? transport.getCurrentPosition() / length : 0.0;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new LibraryProcessor();
}
