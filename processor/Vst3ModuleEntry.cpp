// The VST3 module's entry point. The framework's own factory (its GetPluginFactory is renamed
// at build time, see CMakeLists.txt) builds each class's UTF-16 info by widening every byte of
// the UTF-8 name on its own, so hosts that read that info would show "plimso.tovÃ©l". The
// factory handed out here passes everything through and writes the UTF-16 texts from the
// framework's 8-bit class info, which is right.

#include <pluginterfaces/base/ipluginbase.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstring>

using namespace Steinberg;

// Found at link time, so the name must match the one the build gives the framework's factory.
extern "C" IPluginFactory* PLUGIN_API juceGetPluginFactory();

namespace
{
    // The template takes the destination's length from its array type, so a text that is too long
    // is cut instead of written past the end.
    template <size_t size>
    void copyAsUtf16 (char16 (&destination)[size], const char8* utf8, size_t utf8Size)
    {
        // strnlen stops at the field's size, so a field filled to its last byte without a zero
        // isn't overrun. Decoding turns the two bytes C3 A9 into the one unit 00E9.
        const auto text = juce::String::fromUTF8 (utf8, (int) strnlen (utf8, utf8Size));
        auto source = text.toUTF16();
        size_t i = 0;

        // i + 1 keeps one place for the closing zero: an array of 64 takes at most 63 units.
        for (; i + 1 < size && ! source.isEmpty(); ++i)
            destination[i] = (char16) *source++;

        destination[i] = 0;
    }

    bool sameIid (const TUID a, const TUID b)
    {
        // The size comes from the type, because a and b are pointers inside the function.
        return std::memcmp (a, b, sizeof (TUID)) == 0;
    }

    // Holds one reference to the framework's factory and one to each newer interface it offers,
    // and gives them back when its own count reaches 0.
    class ModuleFactory final : public IPluginFactory3
    {
    public:
        explicit ModuleFactory (IPluginFactory* framework)
            : inner (framework)
        {
            // A successful queryInterface adds a reference, which the destructor releases. On
            // failure the pointer stays null, and the methods that need it return kNotImplemented.
            void* found = nullptr;

            if (inner->queryInterface (IPluginFactory2_iid, &found) == kResultOk)
                inner2 = static_cast<IPluginFactory2*> (found);

            found = nullptr;

            if (inner->queryInterface (IPluginFactory3_iid, &found) == kResultOk)
                inner3 = static_cast<IPluginFactory3*> (found);
        }

        ~ModuleFactory()
        {
            if (inner3 != nullptr)  inner3->release();
            if (inner2 != nullptr)  inner2->release();
            inner->release();
        }

        // Not a counted reference: it only lets GetPluginFactory() find the living object, and
        // release() resets it.
        static inline ModuleFactory* instance = nullptr;

        //==============================================================================
        tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
        {
            // The newer interfaces are offered only if the framework's factory has them, so a host
            // isn't led to methods that can't be forwarded.
            const auto offered = sameIid (iid, FUnknown_iid) || sameIid (iid, IPluginFactory_iid)
                              || (inner2 != nullptr && sameIid (iid, IPluginFactory2_iid))
                              || (inner3 != nullptr && sameIid (iid, IPluginFactory3_iid));

            if (! offered)
            {
                *object = nullptr;
                return kNoInterface;
            }

            // The caller owns this reference and has to release it.
            addRef();
            *object = static_cast<IPluginFactory3*> (this);
            return kResultOk;
        }

        uint32 PLUGIN_API addRef() override     { return ++references; }

        uint32 PLUGIN_API release() override
        {
            // The count is kept in a local, since no member may be touched after delete this.
            const auto left = --references;

            if (left == 0)
            {
                if (instance == this)
                    instance = nullptr;

                delete this;
            }

            return left;
        }

        //==============================================================================
        tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override              { return inner->getFactoryInfo (info); }
        int32 PLUGIN_API countClasses() override                                     { return inner->countClasses(); }
        tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override     { return inner->getClassInfo (index, info); }

        tresult PLUGIN_API createInstance (FIDString cid, FIDString iid, void** object) override
        {
            return inner->createInstance (cid, iid, object);
        }

        tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
        {
            return inner2 != nullptr ? inner2->getClassInfo2 (index, info) : kNotImplemented;
        }

        tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
        {
            // Both are needed: inner3 fills the structure and inner2 supplies the UTF-8 texts.
            if (inner3 == nullptr || inner2 == nullptr)
                return kNotImplemented;

            // Fills the whole structure first; only the four texts are replaced below. If the
            // 8-bit info can't be had, the framework's texts stay.
            const auto result = inner3->getClassInfoUnicode (index, info);

            if (result != kResultOk)
                return result;

            PClassInfo2 narrow;

            if (inner2->getClassInfo2 (index, &narrow) == kResultOk)
            {
                copyAsUtf16 (info->name, narrow.name, sizeof (narrow.name));
                copyAsUtf16 (info->vendor, narrow.vendor, sizeof (narrow.vendor));
                copyAsUtf16 (info->version, narrow.version, sizeof (narrow.version));
                copyAsUtf16 (info->sdkVersion, narrow.sdkVersion, sizeof (narrow.sdkVersion));
            }

            return kResultOk;
        }

        tresult PLUGIN_API setHostContext (FUnknown* context) override
        {
            return inner3 != nullptr ? inner3->setHostContext (context) : kNotImplemented;
        }

    private:
        IPluginFactory* inner;
        IPluginFactory2* inner2 = nullptr;
        IPluginFactory3* inner3 = nullptr;
        // Starts at 1 for the reference that the first GetPluginFactory() call returns.
        std::atomic<uint32> references { 1 };
    };
}

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    // Further calls share the object and add a reference each, so the host has to release once per
    // call.
    if (ModuleFactory::instance != nullptr)
    {
        ModuleFactory::instance->addRef();
        return ModuleFactory::instance;
    }

    auto* framework = juceGetPluginFactory();

    // Nothing is stored on failure, so a later call tries again.
    if (framework == nullptr)
        return nullptr;

    ModuleFactory::instance = new ModuleFactory (framework);
    return ModuleFactory::instance;
}
