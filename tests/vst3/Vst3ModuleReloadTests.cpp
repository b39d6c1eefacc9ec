// The built module loaded, used, unloaded and loaded again as a host does it, while a name
// lookup that one of its exchanges started still hangs. The lookup runs on a thread that
// outlives the exchange, in libcurl's code: this binary links neither the framework nor
// libcurl, so only the module keeps libcurl loaded.
#include "support/PrivateNamespaces.h"
#include "support/RawHttpCapture.h"
#include "support/TestNameServer.h"
#include "LoadedModule.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace Steinberg;
using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace
{
    template <typename Interface>
    Interface* queryFrom (FUnknown* object, const TUID iid)
    {
        void* found = nullptr;
        return object != nullptr && object->queryInterface (iid, &found) == kResultOk ? static_cast<Interface*> (found) : nullptr;
    }

    /** One instance as a host makes it: the audio component, its controller, the two connected,
        and the editor's view, which opens the plug-in's main view (and its requests). */
    struct Instance
    {
        explicit Instance (IPluginFactory& factory)
        {
            for (int32 i = 0; i < factory.countClasses(); ++i)
            {
                PClassInfo info {};

                if (factory.getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                    factory.createInstance (info.cid, Vst::IComponent_iid, reinterpret_cast<void**> (&component));
            }

            if (component == nullptr || component->initialize (nullptr) != kResultOk)
                return;

            TUID controllerClass {};

            if (component->getControllerClassId (controllerClass) != kResultOk
                || factory.createInstance (controllerClass, Vst::IEditController_iid, reinterpret_cast<void**> (&controller)) != kResultOk
                || controller->initialize (nullptr) != kResultOk)
                return;

            componentPoint = queryFrom<Vst::IConnectionPoint> (component, Vst::IConnectionPoint_iid);
            controllerPoint = queryFrom<Vst::IConnectionPoint> (controller, Vst::IConnectionPoint_iid);

            if (componentPoint == nullptr || controllerPoint == nullptr)
                return;

            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
            view = controller->createView (Vst::ViewType::kEditor);
        }

        ~Instance()
        {
            if (view != nullptr)
                view->release();

            if (componentPoint != nullptr && controllerPoint != nullptr)
            {
                componentPoint->disconnect (controllerPoint);
                controllerPoint->disconnect (componentPoint);
            }

            for (auto* point : { componentPoint, controllerPoint })
                if (point != nullptr)
                    point->release();

            if (controller != nullptr)
            {
                controller->terminate();
                controller->release();
            }

            if (component != nullptr)
            {
                component->terminate();
                component->release();
            }
        }

        Vst::IComponent* component = nullptr;
        Vst::IEditController* controller = nullptr;
        Vst::IConnectionPoint* componentPoint = nullptr;
        Vst::IConnectionPoint* controllerPoint = nullptr;
        IPlugView* view = nullptr;
    };

    bool mapped (const std::string& part)
    {
        std::ifstream maps ("/proc/self/maps");

        for (std::string line; std::getline (maps, line);)
            if (line.find (part) != std::string::npos)
                return true;

        return false;
    }

    /** A home folder of its own for the plug-in's settings and log. */
    struct ScratchHome
    {
        ScratchHome()
        {
            char name[] = "/tmp/plimso-module-home-XXXXXX";
            folder = ::mkdtemp (name);
            ::setenv ("HOME", folder.c_str(), 1);
        }

        ~ScratchHome()      { std::filesystem::remove_all (folder); }

        std::string folder;
    };
}

TEST (Vst3Module, UnloadedWhileALookupHangsThenLoadedAgain)
{
    PLIMSO_IN_PRIVATE_NAMESPACES();

    // The lookup gives up a few seconds after it starts: after the module has gone.
    constexpr int lookupGivesUpMs = 3000;
    TestNameServer silent ({}, TestNameServer::Manner::silent, "127.0.0.1", 53);
    ASSERT_TRUE (silent.isListening());
    ASSERT_TRUE (private_namespaces::replaceFile ("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:3 attempts:1\n"));

    ScratchHome home;
    ::setenv ("PLIMSO_TOVEL_API", "http://hang.test/api.php", 1);

    Clock::time_point asked, unloaded;

    {
        LoadedModule module;
        ASSERT_NE (module.library, nullptr) << ::dlerror();
        ASSERT_TRUE (module.entered);
        ASSERT_NE (module.factory, nullptr);

        auto instance = std::make_unique<Instance> (*module.factory);
        ASSERT_NE (instance->view, nullptr);
        ASSERT_TRUE (silent.waitForQuestion ("hang.test"));
        asked = Clock::now();

        instance.reset();
        EXPECT_LT (Clock::now() - asked, std::chrono::milliseconds (1500)) << "closing the plug-in waited";
    }

    unloaded = Clock::now();
    ASSERT_LT (unloaded - asked, std::chrono::milliseconds (lookupGivesUpMs)) << "the lookup was over before the module went";

    // What the lookup's thread returns into stays: the module, and libcurl with it.
    auto* again = ::dlopen (PLIMSO_VST3_BINARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE (again, nullptr) << "the module was unloaded";

    if (again != nullptr)
        ::dlclose (again);

    EXPECT_TRUE (mapped ("libcurl"));

    // The lookup gives up meanwhile, and its thread finishes.
    std::this_thread::sleep_for (std::chrono::milliseconds (lookupGivesUpMs + 1000) - (Clock::now() - unloaded));

    // Loaded again, the plug-in works: its first request reaches the service.
    RawHttpCapture service (200, R"({"packs": []})");
    ::setenv ("PLIMSO_TOVEL_API", service.url().c_str(), 1);

    {
        LoadedModule module;
        ASSERT_TRUE (module.entered);
        ASSERT_NE (module.factory, nullptr);

        Instance instance (*module.factory);
        ASSERT_NE (instance.view, nullptr);
        EXPECT_TRUE (service.waitForRequests (1));
    }

    ::unsetenv ("PLIMSO_TOVEL_API");
}
