#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Completion of every request: ok for a status from 200 to 299, the parsed reply, and an
    error text that is empty exactly when ok. */
using ReplyCallback = std::function<void (bool ok, const juce::var& json, const juce::String& error)>;

template <typename Record>
using ListCallback = std::function<void (bool ok, juce::Array<Record> items, juce::String error)>;

/** A sound download: file is always the sound's file; error is empty exactly when ok. */
using SoundFileCallback = std::function<void (bool ok, juce::File file, juce::String error)>;

/** A preview extract: file is always the pack's cache file; ok when it now holds a valid extract. */
using ExtractCallback = std::function<void (bool ok, juce::File file)>;

/** Instrumental upload: the share of parts handled so far, then the result once. */
using ProgressCallback = std::function<void (float fraction)>;
using UploadCallback = std::function<void (bool ok, juce::String fichier, juce::String error)>;

/** Update check: digits and dots only, or empty when no usable answer came. */
using VersionCallback = std::function<void (juce::String version)>;

/** A cover picture: the reply's status (0 when nothing answered, the body broke off, or the
    address is not http or https) and the body's bytes exactly as they came. */
using CoverCallback = std::function<void (int status, juce::MemoryBlock body)>;

/** Shared between an owner and the work it starts: true until the owner's destruction begins. */
using AliveFlag = std::shared_ptr<bool>;

inline AliveFlag makeAliveFlag()    { return std::make_shared<bool> (true); }
