#pragma once

class COutputSink;

// What a workspace document needs from its view (CCompilerView): the sink its compiles write to,
// and the few things the commands make the view do. Kept apart so the document does not depend on
// the view's widgets.
class CWorkspaceView
{
public:
    // The view's log window, the compiler's sink while a run is active.
    virtual COutputSink& GetOutputSink() = 0;
    // Switches the upper tabs to the build page (the Compile command).
    virtual void ShowBuildView() = 0;
    // Refills the property list for the selected pane tab.
    virtual void RefreshPropertyList() = 0;
    // The preview lets go of the textures it built from the previous result.
    virtual void ReleasePreviewTextures() = 0;
    // The option pages show the document's settings again, after a change not made through them.
    virtual void RefreshOptionPages() = 0;

protected:
    ~CWorkspaceView() = default;
};
