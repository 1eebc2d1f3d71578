#pragma once

// An editor owned the way a host owns one: made for its processor, and the processor told before
// the editor goes. Shared by the editor's tests, the stills and the editor benchmark.

#include "editor/PluginEditor.h"

#include <memory>
#include <utility>

namespace edtest
{

template <typename EditorType>
class HostedEditor
{
public:
    /** The editor made from the processor and any further arguments its constructor takes. */
    template <typename... Args>
    explicit HostedEditor (QuelmProcessor& p, Args&&... args)
        : processor (p), editor (std::make_unique<EditorType> (p, std::forward<Args> (args)...)) {}

    ~HostedEditor()
    {
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    EditorType* operator->() const { return editor.get(); }
    EditorType& operator*() const { return *editor; }

    QuelmProcessor& processor;
    std::unique_ptr<EditorType> editor;

    JUCE_DECLARE_NON_COPYABLE (HostedEditor)
};

} // namespace edtest
