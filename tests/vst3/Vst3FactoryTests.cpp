// Loads the built module's factory the way a VST3 host does: dlopen, ModuleEntry,
// GetPluginFactory, then the factory's newer interfaces by queryInterface.
#include "LoadedModule.h"

#include <gtest/gtest.h>

#include <string>

using namespace Steinberg;

namespace
{
    // Both pairs spell the same names: é is the single UTF-16 unit 00E9 in the wide strings and
    // the two bytes C3 A9 in the narrow ones, where the hex escape ends at the l because that is
    // no hex digit.
    const std::u16string pluginName = u"plimso.tov\u00e9l library";
    const std::u16string vendorName = u"plimso.tov\u00e9l";
    const std::string pluginNameUtf8 = "plimso.tov\xc3\xa9l library";
    const std::string vendorNameUtf8 = "plimso.tov\xc3\xa9l";
}

TEST (Vst3Factory, UnicodeClassInfoNamesThePluginAndItsMaker)
{
    LoadedModule module;
    ASSERT_NE (module.library, nullptr) << ::dlerror();
    ASSERT_TRUE (module.entered);
    ASSERT_NE (module.factory, nullptr);

    auto* factory3 = module.query<IPluginFactory3> (IPluginFactory3_iid);
    ASSERT_NE (factory3, nullptr);

    const auto classes = factory3->countClasses();
    ASSERT_GE (classes, 2) << "an audio component and its controller";

    for (int32 i = 0; i < classes; ++i)
    {
        PClassInfoW wide;
        // A failed call ends the test here, so the comparisons below read only a filled structure.
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &wide), kResultOk) << i;
        EXPECT_EQ (std::u16string (wide.name), pluginName) << "class " << i;
        EXPECT_EQ (std::u16string (wide.vendor), vendorName) << "class " << i;
        EXPECT_EQ (std::u16string (wide.version), u"0.6.0") << "class " << i;

        // The 8-bit info stays as it was: UTF-8.
        PClassInfo2 narrow;
        ASSERT_EQ (factory3->getClassInfo2 (i, &narrow), kResultOk) << i;
        EXPECT_EQ (std::string (narrow.name), pluginNameUtf8) << "class " << i;
        EXPECT_EQ (std::string (narrow.vendor), vendorNameUtf8) << "class " << i;
        EXPECT_EQ (std::string (wide.category), std::string (narrow.category)) << "class " << i;
        // A class id is 16 raw bytes that may include zeros, so it is compared as memory, not as a
        // string.
        EXPECT_EQ (std::memcmp (wide.cid, narrow.cid, sizeof (TUID)), 0) << "class " << i;
    }

    PFactoryInfo info;
    ASSERT_EQ (factory3->getFactoryInfo (&info), kResultOk);
    EXPECT_EQ (std::string (info.vendor), vendorNameUtf8);

    // Gives back the reference that query() added, while module still keeps loaded the library
    // whose code runs here.
    factory3->release();
}

TEST (Vst3Factory, EveryFactoryInterfaceIsTheSameObjectAndCountsItsReferences)
{
    LoadedModule module;
    ASSERT_NE (module.factory, nullptr);

    auto* factory2 = module.query<IPluginFactory2> (IPluginFactory2_iid);
    auto* factory3 = module.query<IPluginFactory3> (IPluginFactory3_iid);
    auto* unknown = module.query<FUnknown> (FUnknown_iid);
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);
    ASSERT_NE (unknown, nullptr);

    // Another GetPluginFactory hands out the same factory again.
    auto* again = reinterpret_cast<GetFactoryProc> (::dlsym (module.library, "GetPluginFactory"))();
    // The second call adds a reference of its own, released just below; module.factory stays
    // usable through the one module holds.
    EXPECT_EQ (again, module.factory);
    again->release();

    // Not a factory interface: refused.
    static const TUID other = INLINE_UID (0x12345678, 0x9abcdef0, 0x12345678, 0x9abcdef0);
    // Starts non-null, so the null check below shows that queryInterface cleared it.
    void* none = reinterpret_cast<void*> (1);
    EXPECT_EQ (module.factory->queryInterface (other, &none), kNoInterface);
    EXPECT_EQ (none, nullptr);

    // One release for each of the three queries; module's destructor gives back the reference from
    // GetPluginFactory.
    unknown->release();
    factory3->release();
    factory2->release();
}
