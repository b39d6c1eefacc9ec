/*
 * Loads the built bundle through JUCE's own VST3 hosting and checks what a host sees: the
 * description, audio passing through, the program name, the saved state and the editor. The
 * fixture points HOME at a scratch folder before its first test; tests that need a running plug-in
 * then scan the bundle for its description and create an instance from it. The editor tests pump
 * the message loop by hand, which relies on the JUCE initialiser that main keeps alive around the
 * whole run.
 */
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <cstdlib>

namespace
{
    // The binary sits at <bundle>/Contents/x86_64-linux/<name>.so
    juce::File bundle()
    {
        // Each step drops one level: from the .so to x86_64-linux, then Contents, then the bundle
        // folder itself, which is the path a host scans.
        return juce::File (PLIMSO_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
    }

    struct Vst3Host : ::testing::Test
    {
        static void SetUpTestSuite()
        {
            // The plug-in keeps its settings and log under the user's home: give it a scratch one.
            home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("vst3-host-home-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
            home.createDirectory();
            ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        }

        static void TearDownTestSuite()     { home.deleteRecursively(); }

        // Scans the bundle and copies out the one plug-in type it should hold, since the array
        // deletes its elements on return. When nothing is found the failure is recorded and an
        // empty description comes back, so no null is dereferenced.
        juce::PluginDescription describe()
        {
            juce::OwnedArray<juce::PluginDescription> found;
            format.findAllTypesForFile (found, bundle().getFullPathName());
            EXPECT_EQ (found.size(), 1);
            return found.isEmpty() ? juce::PluginDescription() : *found.getFirst();
        }

        // Creates the plug-in from a fresh scan, at 48 kHz and blocks of 256 samples. A failure is
        // recorded here with the host's message, but null is still returned, so each caller
        // asserts on it before going on.
        std::unique_ptr<juce::AudioPluginInstance> instantiate()
        {
            juce::String error;
            auto instance = format.createInstanceFromDescription (describe(), 48000.0, 256, error);
            EXPECT_NE (instance, nullptr) << error;
            return instance;
        }

        static inline juce::File home;
        juce::VST3PluginFormat format;
    };
}

TEST_F (Vst3Host, DescriptionNamesThePlugin)
{
    ASSERT_TRUE (bundle().isDirectory()) << bundle().getFullPathName();
    ASSERT_TRUE (format.fileMightContainThisPluginType (bundle().getFullPathName()));

    const auto d = describe();
    EXPECT_EQ (d.name, juce::String::fromUTF8 ("plimso.tov\xc3\xa9l library"));
    EXPECT_EQ (d.manufacturerName, juce::String::fromUTF8 ("plimso.tov\xc3\xa9l"));
    EXPECT_EQ (d.version, "0.6.0");
    EXPECT_TRUE (d.category.contains ("Fx")) << d.category;
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
    EXPECT_EQ (d.pluginFormatName, "VST3");
}

TEST_F (Vst3Host, ProcessesInputUnchangedWithoutPreview)
{
    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);

    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);

    // No parameters of its own: the host sees only the wrapper's bypass switch.
    ASSERT_EQ (instance->getParameters().size(), 1);
    EXPECT_TRUE (instance->getParameters()[0]->getName (64).containsIgnoreCase ("bypass"));

    instance->prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    for (int block = 0; block < 8; ++block)
    {
        // The phase runs on across blocks, so block 1 starts at sample 256, and the second channel
        // has twice the frequency of the first: a repeated block or swapped channels would show.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (c, i, std::sin ((float) (block * 256 + i) * 0.01f * (float) (c + 1)));

        // processBlock overwrites the buffer in place, so the comparison needs a copy taken
        // beforehand.
        const juce::AudioBuffer<float> input (buffer);
        instance->processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (buffer.getSample (c, i), input.getSample (c, i)) << "block " << block << ", channel " << c << ", sample " << i;
    }

    instance->releaseResources();
}

TEST_F (Vst3Host, TheOneProgramHasAName)
{
    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);

    // The host reads programs from the component's unit info, as the SDK's validator does.
    struct Visitor : juce::ExtensionsVisitor
    {
        // Called back from getExtensions() below when the instance is a VST3 one; otherwise
        // component stays null and the assertion after it fails.
        void visitVST3Client (const VST3Client& client) override   { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;

    instance->getExtensions (visitor);
    ASSERT_NE (visitor.component, nullptr);

    Steinberg::Vst::IUnitInfo* units = nullptr;
    ASSERT_EQ (visitor.component->queryInterface (Steinberg::Vst::IUnitInfo_iid, reinterpret_cast<void**> (&units)),
               Steinberg::kResultOk);
    ASSERT_NE (units, nullptr);

    ASSERT_EQ (units->getProgramListCount(), 1);
    Steinberg::Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), Steinberg::kResultOk);
    EXPECT_EQ (list.programCount, 1);

    Steinberg::Vst::String128 name {};
    ASSERT_EQ (units->getProgramName (list.id, 0, name), Steinberg::kResultOk);
    // The name is a fixed array of 128 UTF-16 units, read as JUCE's own character type up to its
    // terminating zero.
    EXPECT_EQ (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))),
               juce::String ("Default"));

    units->release();
}

TEST_F (Vst3Host, SavedStateHoldsNothingOfThePlugins)
{
    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);

    juce::MemoryBlock state;
    instance->getStateInformation (state);

    // The hosting side wraps the state in XML, with the component's own bytes as base64 text in an
    // IComponent element; both layers are undone before any byte is checked.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);

    auto* component = xml->getChildByName ("IComponent");
    ASSERT_NE (component, nullptr);

    juce::MemoryBlock componentState;
    ASSERT_TRUE (componentState.fromBase64Encoding (component->getAllSubText()));

    // The wrapper appends its own private block (the bypass switch) after the plug-in's
    // state; that block starts with eight zero bytes, so an empty plug-in state means
    // the component state starts with them.
    ASSERT_GE (componentState.getSize(), 8u);

    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ (componentState[i], 0) << "byte " << i;

    const juce::String marker ("JUCEPrivateData");
    ASSERT_GT (componentState.getSize(), (size_t) marker.length());
    // The marker is 15 characters, so this reads the last 15 bytes; the length is passed because
    // no terminating zero follows them in the block.
    EXPECT_EQ (juce::String (static_cast<const char*> (componentState.getData()) + componentState.getSize() - (size_t) marker.length(),
                             (size_t) marker.length()), marker);

    // Loading any state back changes nothing.
    instance->setStateInformation (state.getData(), (int) state.getSize());
    juce::MemoryBlock again;
    instance->getStateInformation (again);
    EXPECT_EQ (again, state);
}

TEST_F (Vst3Host, EditorOpens)
{
    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->hasEditor());

    // The caller owns the editor. Declared after the instance, it is also destroyed before it when
    // an assertion leaves the test early.
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    // The host's window takes the size that the plug-in's editor view asks for. (It is not put
    // on screen: a bare X server without a window manager lacks the atoms that would need.)
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

    EXPECT_EQ (editor->getWidth(), 1100);
    EXPECT_EQ (editor->getHeight(), 660);

    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
}

TEST_F (Vst3Host, EditorIsCreatedAndDestroyedTwiceInARow)
{
    // A closed port on this machine: the editor's requests fail at once instead of waiting on
    // a service that is not here.
    ::setenv ("PLIMSO_TOVEL_API", "http://127.0.0.1:9/api.php", 1);

    // Each editor builds its main view, which says so in the log.
    const auto viewsOpened = []
    {
        int count = 0;
        const auto log = home.getChildFile (".config/plimso.tovel/Logs/plimso.tovel Library.log").loadFileAsString();
        for (const auto& line : juce::StringArray::fromLines (log))
            count += line.contains ("editor opened, signed in: no") ? 1 : 0;
        return count;
    };
    // The log is shared by the suite and may already hold lines from an earlier test, so only the
    // difference counts: 1 before and 3 after gives 2.
    const int openedBefore = viewsOpened();

    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);

    for (int round = 0; round < 2; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr) << "round " << round;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        EXPECT_EQ (editor->getWidth(), 1100);
        EXPECT_EQ (editor->getHeight(), 660);

        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        // The instance must have forgotten the closed editor, or createEditorIfNeeded() would hand
        // it out again instead of building a second.
        EXPECT_EQ (instance->getActiveEditor(), nullptr);
    }

    EXPECT_EQ (viewsOpened() - openedBefore, 2);

    // The instance goes, and its last messages run, while the closed port is still the address in
    // force.
    instance.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    ::unsetenv ("PLIMSO_TOVEL_API");
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
