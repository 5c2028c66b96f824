// kestrin-preview: compiles a level in-process (a workspace with its options, or a scene or .map file with
// the default options, or a generated level) and shows it in the preview window, as the desktop
// application's "Build Processing View" does after a compile.
//
//   kestrin-preview [options] INPUT | --generate POLYGONS
//     --size WxH            window size (default 640x480)
//     --camera X,Y,Z        camera position (default: the first player start, else the origin)
//     --look X,Y,Z          look direction (default: along +z with y up, as the preview starts)
//     --up x|y|z            the level's up axis (default y; .map levels are z up)
//     --no-pvs --portals --no-illegal   render switches
//     --screenshot FILE     save one frame as PNG and exit
//     --bench FRAMES        fly a fixed path through the level and print frames per second
//     --label NAME          name of the level in the --bench line
//
// The bench path visits points inside leaves spread over the whole tree in leaf order, turning through
// eight horizontal directions, the same for every mode; its line reads
// "LABEL pvs|all FPS fps POLYGONS polygons" (polygons: the mean visible count per frame).
#include "bsp/BSPTree.h"
#include "driver/Compiler.h"
#include "files/MapFile.h"
#include "files/PointFile.h"
#include "preview/PreviewWnd.h"
#include "preview/RenderOptionsDlg.h"
#include "tools/LevelGenerator.h"
#include "workspace/CompileInput.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QSurfaceFormat>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace
{

struct Arguments
{
    std::string Input;
    int32_t Generate = 0;
    int Width = 640;
    int Height = 480;
    std::optional<Vector3> Camera;
    std::optional<Vector3> Look;
    int UpAxis = 1;
    bool PVS = true;
    bool Portals = false;
    bool Illegal = true;
    std::string Screenshot;
    int Frames = 0;
    std::string Label = "level";
};

std::optional<Vector3> ParseVector(const char* text)
{
    Vector3 v;
    if (std::sscanf(text, "%f,%f,%f", &v.x, &v.y, &v.z) != 3)
        return std::nullopt;
    return v;
}

std::optional<Arguments> Parse(const QStringList& list)
{
    Arguments a;
    for (int i = 1; i < list.size(); ++i)
    {
        const std::string arg = list[i].toStdString();
        const auto value = [&]() -> std::optional<std::string>
        {
            if (i + 1 >= list.size())
                return std::nullopt;
            return list[++i].toStdString();
        };
        std::optional<std::string> v;
        if (arg == "--size" && (v = value()))
        {
            if (std::sscanf(v->c_str(), "%dx%d", &a.Width, &a.Height) != 2 || a.Width <= 0 || a.Height <= 0)
                return std::nullopt;
        }
        else if (arg == "--camera" && (v = value()))
        {
            if (!(a.Camera = ParseVector(v->c_str())))
                return std::nullopt;
        }
        else if (arg == "--look" && (v = value()))
        {
            if (!(a.Look = ParseVector(v->c_str())))
                return std::nullopt;
        }
        else if (arg == "--up" && (v = value()))
        {
            if (*v != "x" && *v != "y" && *v != "z")
                return std::nullopt;
            a.UpAxis = (*v)[0] - 'x';
        }
        else if (arg == "--generate" && (v = value()))
            a.Generate = std::atoi(v->c_str());
        else if (arg == "--screenshot" && (v = value()))
            a.Screenshot = *v;
        else if (arg == "--bench" && (v = value()))
            a.Frames = std::atoi(v->c_str());
        else if (arg == "--label" && (v = value()))
            a.Label = *v;
        else if (arg == "--no-pvs")
            a.PVS = false;
        else if (arg == "--portals")
            a.Portals = true;
        else if (arg == "--no-illegal")
            a.Illegal = false;
        else if (!arg.empty() && arg[0] != '-' && a.Input.empty())
            a.Input = arg;
        else
            return std::nullopt;
    }
    if (a.Input.empty() == (a.Generate <= 0))
        return std::nullopt;
    return a;
}

// Loads and compiles the input as kestrin compile does (its job, without files); false with a message when it
// cannot be read.
bool Compile(const Arguments& arguments, CCompiler& compiler, std::string& sceneFolder)
{
    CompileInput input;
    if (arguments.Generate > 0)
    {
        const int32_t polygons = arguments.Generate;
        input.Scene = "generated.vln";
        input.Settings = CompileSettings();
        input.Loader = [polygons](const std::string&, SceneLists& lists)
        {
            lists = GenerateSizedLevel(polygons);
            return true;
        };
    }
    else if (std::string why; !OpenCompileInput(arguments.Input, false, input, why))
    {
        std::fprintf(stderr, "kestrin-preview: %s\n", why.c_str());
        return false;
    }
    CCompileJob job(input, {});
    job.Run(compiler, nullptr);
    if (job.Finish(compiler, false).Status == EXIT_UNREADABLE)
    {
        std::fprintf(stderr, "kestrin-preview: %s\n", job.Result().Error.c_str());
        return false;
    }
    sceneFolder = std::filesystem::absolute(input.Scene).parent_path().string();
    return true;
}

// The unit vector along axis 0, 1 or 2 (x, y, z): the level's up axis. A look along it cannot be aimed.
Vector3 UnitAxis(int axis)
{
    Vector3 up;
    (&up.x)[axis] = 1.0f;
    return up;
}

// Points inside up to `count` leaves spread evenly over the leaf order: the mean of each leaf's polygon
// vertices (a leaf is convex), kept when the tree finds it in that leaf.
std::vector<Vector3> PathPoints(const CBSPTree& tree, int32_t count)
{
    std::vector<Vector3> points;
    const int32_t leaves = tree.GetLeafCount();
    for (int32_t k = 0; k < count && leaves > 0; ++k)
    {
        const int32_t leaf = static_cast<int32_t>(static_cast<int64_t>(k) * leaves / count);
        Vector3 sum;
        int32_t n = 0;
        for (int32_t index : tree.Leaves[static_cast<size_t>(leaf)]->PolygonIndices)
            if (const CBSPPolygon* polygon = tree.GetPolygon(index))
                for (const Vertex& v : polygon->VertexSpan())
                {
                    sum += v.Position;
                    ++n;
                }
        if (n > 0 && tree.FindLeaf(sum / static_cast<float>(n)) == leaf)
            points.push_back(sum / static_cast<float>(n));
    }
    return points;
}

// The eight horizontal directions of the bench path.
Vector3 Direction(int step, int upAxis)
{
    const float angle = static_cast<float>(step % 8) * 0.78539816f;
    const int a = (upAxis + 1) % 3;
    const int b = (upAxis + 2) % 3;
    Vector3 d;
    (&d.x)[a] = std::cos(angle);
    (&d.x)[b] = std::sin(angle);
    return d;
}

} // namespace

int main(int argc, char** argv)
{
    // Frames as fast as they come: the benchmark measures drawing, not the display's refresh.
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(0);
    format.setDepthBufferSize(24);
    QSurfaceFormat::setDefaultFormat(format);
    QApplication application(argc, argv);
    const std::optional<Arguments> parsed = Parse(QApplication::arguments());
    if (!parsed)
    {
        std::fputs(
            "Usage: kestrin-preview [--size WxH] [--camera X,Y,Z] [--look X,Y,Z] [--up x|y|z] [--no-pvs]\n"
            "                       [--portals] [--no-illegal] [--screenshot FILE.png] [--bench FRAMES]\n"
            "                       [--label NAME] INPUT | --generate POLYGONS\n",
            stderr);
        return 2;
    }
    const Arguments& arguments = *parsed;

    CCompiler compiler;
    std::string sceneFolder;
    if (!Compile(arguments, compiler, sceneFolder))
        return 1;

    CPreviewWnd preview;
    preview.resize(arguments.Width, arguments.Height);
    preview.setWindowTitle(QStringLiteral("Kestrin preview"));
    preview.SetCompiler(&compiler, sceneFolder);
    const bool driven = arguments.Frames > 0 || !arguments.Screenshot.empty();
    preview.SetRenderingEnabled(!driven);
    preview.show();
    if (preview.GetOptionsDialog() && !driven)
        preview.GetOptionsDialog()->show();
    // The window must be on screen before frames reach it.
    QElapsedTimer exposure;
    exposure.start();
    while (exposure.elapsed() < 5000 && !preview.IsExposed())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    while (exposure.elapsed() < 10000 && !preview.RenderFrame() && !preview.HasDeviceError())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (preview.HasDeviceError())
    {
        std::fprintf(stderr, "kestrin-preview: %s\n", preview.GetDeviceError().c_str());
        return 1;
    }

    CPreviewRenderer& renderer = preview.GetRenderer();
    PreviewRenderOptions options = renderer.Options;
    options.RenderUsingPVS = arguments.PVS;
    options.ShowPortals = arguments.Portals;
    options.ShowIllegalGeo = arguments.Illegal;
    preview.GetOptionsDialog()->SetOptions(options);
    renderer.Options = options;

    const std::optional<PlayerStart> start = FirstPlayerStart(compiler.GetScene().Entities);
    renderer.Camera.Position = arguments.Camera.value_or(start ? start->Position : Vector3());
    if (arguments.Look)
        renderer.Camera.Aim(*arguments.Look, UnitAxis(arguments.UpAxis));

    if (!arguments.Screenshot.empty())
    {
        const QImage image = preview.GrabFrame();
        if (!image.save(QString::fromStdString(arguments.Screenshot)))
        {
            std::fprintf(stderr, "kestrin-preview: cannot write '%s'\n", arguments.Screenshot.c_str());
            return 1;
        }
        std::printf("%s: %d visible polygons\n", arguments.Screenshot.c_str(), renderer.GetVisiblePolygons());
        return 0;
    }

    if (arguments.Frames > 0)
    {
        const CBSPTree* tree = compiler.GetTree();
        std::vector<Vector3> points = tree ? PathPoints(*tree, 64) : std::vector<Vector3>{};
        if (points.empty())
            points.push_back(renderer.Camera.Position);
        const auto place = [&](int frame)
        {
            renderer.Camera.Position = points[static_cast<size_t>(frame / 8) % points.size()];
            renderer.Camera.Aim(Direction(frame, arguments.UpAxis), UnitAxis(arguments.UpAxis));
        };
        // One frame as the window shows it: drawn, composed and swapped onto the screen.
        QEventLoop shown;
        QObject::connect(&preview, &CPreviewWnd::FrameSwapped, &shown, &QEventLoop::quit);
        const auto show = [&](int frame)
        {
            place(frame);
            preview.RequestFrame();
            shown.exec();
        };
        for (int frame = 0; frame < 10; ++frame)
            show(frame);
        int64_t polygons = 0;
        const uint32_t first = renderer.GetFrameCounter();
        QElapsedTimer timer;
        timer.start();
        for (int frame = 0; frame < arguments.Frames; ++frame)
        {
            show(frame);
            polygons += renderer.GetVisiblePolygons();
        }
        if (renderer.GetFrameCounter() - first != static_cast<uint32_t>(arguments.Frames))
            std::fprintf(stderr, "kestrin-preview: %u frames drawn for %d shown\n",
                         renderer.GetFrameCounter() - first, arguments.Frames);
        const double seconds = static_cast<double>(timer.nsecsElapsed()) * 1e-9;
        std::printf("%s %s %.1f fps %lld polygons\n", arguments.Label.c_str(), arguments.PVS ? "pvs" : "all",
                    arguments.Frames / seconds, static_cast<long long>(polygons / arguments.Frames));
        return 0;
    }

    return application.exec();
}
