#pragma once

// A render backend that draws nothing and records every call, for the preview logic tests.

#include "preview/RenderBackend.h"

#include <set>
#include <string>
#include <vector>

class CRecordingBackend : public CRenderBackend
{
public:
    void SetProjection(const Matrix4& projection) override { Projection = projection; }
    void BeginFrame(const Matrix4& view) override
    {
        View = view;
        ++Frames;
        Log.clear();
        Fans.clear();
        Log.push_back("begin");
    }
    void EndFrame() override { Log.push_back("end"); }
    void ReleaseTextures() override { Log.push_back("release"); }
    bool LoadTexture(int32_t slot, const std::string& path) override
    {
        Loaded.push_back(std::to_string(slot) + " " + path);
        return MissingFiles.count(path) == 0;
    }
    void SetTexture(int32_t slot) override { Log.push_back("texture " + std::to_string(slot)); }
    void SetMaterial(int32_t material) override { Log.push_back("material " + std::to_string(material)); }
    void SetCullMode(int32_t mode) override { Log.push_back("cull " + std::to_string(mode)); }
    void SetDepthTest(bool enabled) override { Log.push_back(enabled ? "depth on" : "depth off"); }
    void DrawFan(const PreviewFan& fan) override
    {
        Fans.push_back(fan);
        Log.push_back("fan " + std::to_string(fan.Kind) + ":" + std::to_string(fan.Index));
    }
    void DrawLine(const Vertex& from, const Vertex& to) override
    {
        Lines.push_back({from, to});
        Log.push_back("line");
    }

    // Indices of the fans of one kind drawn in the last frame, in order.
    std::vector<int32_t> Drawn(int32_t kind) const
    {
        std::vector<int32_t> indices;
        for (const PreviewFan& fan : Fans)
            if (fan.Kind == kind)
                indices.push_back(fan.Index);
        return indices;
    }
    std::set<int32_t> DrawnSet(int32_t kind) const
    {
        const std::vector<int32_t> drawn = Drawn(kind);
        return {drawn.begin(), drawn.end()};
    }

    Matrix4 Projection;
    Matrix4 View;
    int32_t Frames = 0;
    std::vector<std::string> Log; // calls of the last frame
    std::vector<PreviewFan> Fans; // fans of the last frame
    std::vector<std::pair<Vertex, Vertex>> Lines;
    std::vector<std::string> Loaded; // "slot path" of every LoadTexture
    std::set<std::string> MissingFiles;
};
