#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** Reads MP3 through libmpg123, which decodes every MPEG rate right (the framework's reader
    garbles 16, 22.05 and 24 kHz) and trims the encoder's delay and padding that the LAME/Xing
    header announces, so a file starts and ends where its source did. A damaged frame is
    muted with a short fade instead of played, and decoding goes on at the next good frame.
    Reading only. */
class Mpg123AudioFormat final : public juce::AudioFormat
{
public:
    Mpg123AudioFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override;
    using juce::AudioFormat::createWriterFor;
};
