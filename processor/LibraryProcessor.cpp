#include "LibraryProcessor.h"
#include "processor/Mpg123AudioFormat.h"
#include "views/LibraryEditor.h"

#include <algorithm>

LibraryProcessor::LibraryProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // The framework's basic formats, with MP3 through libmpg123 instead of the framework's
    // reader, which garbles the MPEG-2 rates and keeps the encoder's delay.
    formatManager.registerFormat (new juce::WavAudioFormat(), true);
    // The format manager owns every format passed to it; the `true` given with WAV makes that one
    // its default.
    formatManager.registerFormat (new juce::AiffAudioFormat(), false);
   #if JUCE_USE_FLAC
    formatManager.registerFormat (new juce::FlacAudioFormat(), false);
   #endif
   #if JUCE_USE_OGGVORBIS
    formatManager.registerFormat (new juce::OggVorbisAudioFormat(), false);
   #endif
    // Formats are matched by file extension, so this one is asked for ".mp3" files.
    formatManager.registerFormat (new Mpg123AudioFormat(), false);
}

LibraryProcessor::~LibraryProcessor() = default;

const juce::String LibraryProcessor::getName() const
{
    return juce::String (juce::CharPointer_UTF8 (JucePlugin_Name));
}

//==============================================================================
void LibraryProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Needed before the first block, since the preview has to be fitted to the host's rate and
    // block size.
    transport.prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock);
}

// The preview keeps its buffers, so a preview goes on where it was at the next prepareToPlay.
void LibraryProcessor::releaseResources() {}

void LibraryProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();

    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, numSamples);

    transport.addTo (buffer, previewGain.load (std::memory_order_relaxed), isNonRealtime());
}

//==============================================================================
double LibraryProcessor::getTailLengthSeconds() const     { return 0.0; }
bool LibraryProcessor::acceptsMidi() const                { return false; }
bool LibraryProcessor::producesMidi() const               { return false; }

// The caller takes ownership of the editor.
juce::AudioProcessorEditor* LibraryProcessor::createEditor()  { return new LibraryEditor (*this); }
bool LibraryProcessor::hasEditor() const                      { return true; }

// JUCE advises at least one program even without program support, as some hosts cope badly with 0.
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

    // The input is either off or the same as the output: stereo to stereo passes, mono to stereo
    // is refused.
    return input.isDisabled() || input == output;
}

//==============================================================================
bool LibraryProcessor::startPreview (const juce::File& file)
{
    // Only what needs no reading of the file: opening and probing it is the transport's work.
    const auto known = std::any_of (formatManager.begin(), formatManager.end(),
                                    [&] (juce::AudioFormat* format) { return format->canHandleFile (file); });

    if (! known || ! file.existsAsFile())
        return false;

    transport.start (file);
    return true;
}

void LibraryProcessor::stopPreview()
{
    transport.stop();
}

double LibraryProcessor::previewProgress() const
{
    return transport.getProgress();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The entry point JUCE's plug-in wrappers call for each new instance; the wrapper owns the
    // result.
    return new LibraryProcessor();
}
