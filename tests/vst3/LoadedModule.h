#pragma once

// The built module opened the way a VST3 host opens it: dlopen, ModuleEntry, GetPluginFactory.
#include <pluginterfaces/base/ipluginbase.h>

#include <dlfcn.h>

/** The module, entered and its factory taken, for as long as it lives; left and closed after. */
struct LoadedModule
{
    LoadedModule()
    {
        library = ::dlopen (PLIMSO_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);

        if (library == nullptr)
            return;

        using EntryProc = bool (*) (void*);

        if (auto* entry = reinterpret_cast<EntryProc> (::dlsym (library, "ModuleEntry")))
            entered = entry (library);

        if (auto* getFactory = reinterpret_cast<GetFactoryProc> (::dlsym (library, "GetPluginFactory")))
            factory = getFactory();
    }

    ~LoadedModule()
    {
        if (factory != nullptr)
            factory->release();

        if (library == nullptr)
            return;

        using ExitProc = bool (*)();

        if (auto* exit = reinterpret_cast<ExitProc> (::dlsym (library, "ModuleExit")); exit != nullptr && entered)
            exit();

        ::dlclose (library);
    }

    template <typename Interface>
    Interface* query (const Steinberg::TUID iid) const
    {
        void* found = nullptr;
        return factory != nullptr && factory->queryInterface (iid, &found) == Steinberg::kResultOk ? static_cast<Interface*> (found) : nullptr;
    }

    void* library = nullptr;
    bool entered = false;
    Steinberg::IPluginFactory* factory = nullptr;

    LoadedModule (const LoadedModule&) = delete;
    LoadedModule& operator= (const LoadedModule&) = delete;
};
