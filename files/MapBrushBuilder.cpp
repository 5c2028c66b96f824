// A brush is the intersection of its faces' back half-spaces. Each face polygon starts as a square far larger
// than any accepted level on the face's plane and is clipped by every other plane (Sutherland-Hodgman, points
// within 1e-6 of a plane count as on it and are kept). A face whose polygon vanishes bounds nothing and is
// dropped; a face whose plane repeats an earlier face's plane is dropped too, or the brush would get two
// identical polygons. A polygon that still reaches the square's edge means the planes do not close the brush.
// The work is in doubles so that the three-point planes of real levels (integer points, often far apart)
// produce vertices that snap back to the integer grid the author placed.

#include "files/MapBrushBuilder.h"

#include <cmath>

namespace
{

constexpr double kClipEpsilon = 1e-6;
constexpr double kSnapDistance = 0.001;
constexpr double kSquareHalfSize = 2097152.0; // 2^21: contains every accepted coordinate with room to spare
constexpr double kUnboundedLimit = 524288.0;  // 2^19: a vertex beyond this came from the square's edge
constexpr double kMinimumArea = 1e-4;

MapPoint Sub(const MapPoint& a, const MapPoint& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
MapPoint Add(const MapPoint& a, const MapPoint& b)
{
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
MapPoint Scale(const MapPoint& a, double s)
{
    return {a[0] * s, a[1] * s, a[2] * s};
}
double Dot(const MapPoint& a, const MapPoint& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
MapPoint Cross(const MapPoint& a, const MapPoint& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Length(const MapPoint& a)
{
    return std::sqrt(Dot(a, a));
}

bool SamePlane(const MapPlane& a, const MapPlane& b)
{
    for (int k = 0; k < 3; ++k)
        if (std::fabs(a.Normal[k] - b.Normal[k]) > 1e-6)
            return false;
    return std::fabs(a.Dist - b.Dist) < 1e-3;
}

std::vector<MapPoint> SquareOnPlane(const MapPlane& plane)
{
    const MapPoint& n = plane.Normal;
    // An up direction that is not parallel to the normal: z unless the plane is mostly horizontal.
    MapPoint up = std::fabs(n[2]) > std::fabs(n[0]) && std::fabs(n[2]) > std::fabs(n[1])
                      ? MapPoint{1.0, 0.0, 0.0}
                      : MapPoint{0.0, 0.0, 1.0};
    up = Sub(up, Scale(n, Dot(up, n)));
    up = Scale(up, 1.0 / Length(up));
    // right = n x up makes (p1 - p0) x (p2 - p1) = 4 s^2 (right x -up) point along n.
    const MapPoint right = Cross(n, up);
    const MapPoint origin = Scale(n, plane.Dist);
    const MapPoint r = Scale(right, kSquareHalfSize);
    const MapPoint u = Scale(up, kSquareHalfSize);
    return {Add(Sub(origin, r), u), Add(Add(origin, r), u), Sub(Add(origin, r), u), Sub(Sub(origin, r), u)};
}

// Keeps the part of `points` behind or on `plane`.
std::vector<MapPoint> ClipBehind(const std::vector<MapPoint>& points, const MapPlane& plane)
{
    const size_t count = points.size();
    std::vector<double> distance(count);
    std::vector<int> side(count); // 1 front, -1 back, 0 on
    bool anyFront = false;
    for (size_t i = 0; i < count; ++i)
    {
        distance[i] = Dot(plane.Normal, points[i]) - plane.Dist;
        side[i] = distance[i] > kClipEpsilon ? 1 : distance[i] < -kClipEpsilon ? -1 : 0;
        anyFront = anyFront || side[i] == 1;
    }
    if (!anyFront)
        return points;
    std::vector<MapPoint> kept;
    kept.reserve(count + 1);
    for (size_t i = 0; i < count; ++i)
    {
        const size_t j = (i + 1) % count;
        if (side[i] != 1)
            kept.push_back(points[i]);
        if (side[i] == 0 || side[j] == 0 || side[i] == side[j])
            continue;
        const double t = distance[i] / (distance[i] - distance[j]);
        MapPoint crossing = Add(points[i], Scale(Sub(points[j], points[i]), t));
        for (int k = 0; k < 3; ++k) // on an axial plane the crossing lies exactly on it
        {
            if (plane.Normal[k] == 1.0)
                crossing[k] = plane.Dist;
            else if (plane.Normal[k] == -1.0)
                crossing[k] = -plane.Dist;
        }
        kept.push_back(crossing);
    }
    return kept;
}

double SnapCoordinate(double value)
{
    const double nearest = std::round(value);
    return std::fabs(value - nearest) < kSnapDistance ? nearest : value;
}

// Snaps, removes repeated and collinear vertices. Returns the cleaned polygon (may end with fewer than 3).
std::vector<MapPoint> CleanPolygon(std::vector<MapPoint> points)
{
    for (MapPoint& point : points)
        for (double& value : point)
            value = SnapCoordinate(value);
    bool changed = true;
    while (changed && points.size() >= 3)
    {
        changed = false;
        for (size_t i = 0; i < points.size() && points.size() >= 3; ++i)
        {
            const MapPoint& previous = points[(i + points.size() - 1) % points.size()];
            const MapPoint& next = points[(i + 1) % points.size()];
            const MapPoint toPoint = Sub(points[i], previous);
            const MapPoint edge = Sub(next, previous);
            const double edgeLength = Length(edge);
            const bool repeated = Length(toPoint) < kSnapDistance;
            const bool collinear =
                edgeLength < kSnapDistance || Length(Cross(toPoint, edge)) / edgeLength < kSnapDistance;
            if (repeated || collinear)
            {
                points.erase(points.begin() + static_cast<std::ptrdiff_t>(i));
                changed = true;
                break;
            }
        }
    }
    return points;
}

double Area(const std::vector<MapPoint>& points)
{
    MapPoint sum = {0.0, 0.0, 0.0};
    for (size_t i = 1; i + 1 < points.size(); ++i)
        sum = Add(sum, Cross(Sub(points[i], points[0]), Sub(points[i + 1], points[0])));
    return 0.5 * Length(sum);
}

} // namespace

bool MapPlaneFromPoints(const double points[3][3], MapPlane& plane)
{
    const MapPoint p0 = {points[0][0], points[0][1], points[0][2]};
    const MapPoint p1 = {points[1][0], points[1][1], points[1][2]};
    const MapPoint p2 = {points[2][0], points[2][1], points[2][2]};
    const MapPoint a = Sub(p0, p1);
    const MapPoint b = Sub(p2, p1);
    const MapPoint n = Cross(a, b);
    const double la = Length(a);
    const double lb = Length(b);
    const double ln = Length(n);
    // The sine of the angle at p1 below 1e-9: collinear for any practical purpose (integer points give 0).
    if (!(la > 0.0) || !(lb > 0.0) || !(ln > 1e-9 * la * lb))
        return false;
    plane.Normal = Scale(n, 1.0 / ln);
    for (int k = 0; k < 3; ++k)
    {
        if (std::fabs(plane.Normal[k]) > 1.0 - 1e-12)
        {
            plane.Normal = {0.0, 0.0, 0.0};
            plane.Normal[k] = n[k] > 0.0 ? 1.0 : -1.0;
            break;
        }
    }
    plane.Dist = Dot(plane.Normal, p1);
    return true;
}

MapBuiltBrush BuildMapBrush(const MapBrush& brush)
{
    MapBuiltBrush result;
    result.ProblemLine = brush.Line;
    const size_t faceCount = brush.Faces.size();
    if (faceCount < 4)
    {
        result.Problem = "brush has fewer than four faces";
        return result;
    }
    if (faceCount > MAP_MAX_BRUSH_FACES)
    {
        result.Problem = "brush has more than " + std::to_string(MAP_MAX_BRUSH_FACES) + " faces";
        return result;
    }
    std::vector<MapPlane> planes(faceCount);
    for (size_t i = 0; i < faceCount; ++i)
    {
        const MapFace& face = brush.Faces[i];
        for (const auto& point : face.Points)
            for (double value : point)
                if (!(std::fabs(value) <= MAP_COORDINATE_LIMIT))
                {
                    result.Problem = "face point out of range";
                    result.ProblemLine = face.Line;
                    return result;
                }
        if (!MapPlaneFromPoints(face.Points, planes[i]))
        {
            result.Problem = "face has collinear points";
            result.ProblemLine = face.Line;
            return result;
        }
    }

    for (size_t i = 0; i < faceCount; ++i)
    {
        bool repeated = false;
        for (size_t j = 0; j < i && !repeated; ++j)
            repeated = SamePlane(planes[i], planes[j]);
        if (repeated)
        {
            ++result.DroppedFaces;
            continue;
        }
        std::vector<MapPoint> points = SquareOnPlane(planes[i]);
        for (size_t j = 0; j < faceCount && points.size() >= 3; ++j)
            if (j != i && !SamePlane(planes[i], planes[j]))
                points = ClipBehind(points, planes[j]);
        points = CleanPolygon(std::move(points));
        if (points.size() < 3 || Area(points) < kMinimumArea)
        {
            ++result.DroppedFaces;
            continue;
        }
        for (const MapPoint& point : points)
            for (double value : point)
                if (std::fabs(value) > kUnboundedLimit)
                {
                    result.Problem = "brush is not closed";
                    return result;
                }
        MapBrushFace built;
        built.FaceIndex = static_cast<int32_t>(i);
        built.Plane = planes[i];
        built.Points = std::move(points);
        result.Faces.push_back(std::move(built));
    }
    if (result.Faces.size() < 4)
    {
        result.Faces.clear();
        result.Problem = "brush encloses no volume";
        return result;
    }
    result.Ok = true;
    return result;
}

MapTextureVectors MapFaceTextureVectors(const MapFace& face, const MapPoint& normal)
{
    MapTextureVectors vectors;
    const double scaleS = face.Scale[0] == 0.0 ? 1.0 : face.Scale[0];
    const double scaleT = face.Scale[1] == 0.0 ? 1.0 : face.Scale[1];
    if (face.Valve)
    {
        for (int k = 0; k < 3; ++k)
        {
            vectors.S[k] = face.Axis[0][k] / scaleS;
            vectors.T[k] = face.Axis[1][k] / scaleT;
        }
        vectors.S[3] = face.Axis[0][3];
        vectors.T[3] = face.Axis[1][3];
        return vectors;
    }

    // Base direction, then its s and t axes: floor, ceiling, west, east, south and north walls.
    static constexpr double kBaseAxes[18][3] = {
        {0, 0, 1}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {1, 0, 0}, {0, -1, 0},
        {1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {-1, 0, 0}, {0, 1, 0}, {0, 0, -1},
        {0, 1, 0}, {1, 0, 0}, {0, 0, -1}, {0, -1, 0}, {1, 0, 0}, {0, 0, -1},
    };
    int best = 0;
    double bestDot = 0.0;
    for (int i = 0; i < 6; ++i)
    {
        const double dot = normal[0] * kBaseAxes[i * 3][0] + normal[1] * kBaseAxes[i * 3][1] +
                           normal[2] * kBaseAxes[i * 3][2];
        if (dot > bestDot)
        {
            bestDot = dot;
            best = i;
        }
    }
    double axes[2][3];
    for (int k = 0; k < 3; ++k)
    {
        axes[0][k] = kBaseAxes[best * 3 + 1][k];
        axes[1][k] = kBaseAxes[best * 3 + 2][k];
    }

    double sine = 0.0;
    double cosine = 1.0;
    if (face.Rotation == 90.0)
    {
        sine = 1.0;
        cosine = 0.0;
    }
    else if (face.Rotation == 180.0)
    {
        sine = 0.0;
        cosine = -1.0;
    }
    else if (face.Rotation == 270.0)
    {
        sine = -1.0;
        cosine = 0.0;
    }
    else if (face.Rotation != 0.0)
    {
        const double angle = face.Rotation / 180.0 * 3.14159265358979323846;
        sine = std::sin(angle);
        cosine = std::cos(angle);
    }
    const int sAxis = axes[0][0] != 0.0 ? 0 : axes[0][1] != 0.0 ? 1 : 2;
    const int tAxis = axes[1][0] != 0.0 ? 0 : axes[1][1] != 0.0 ? 1 : 2;
    for (auto& axis : axes)
    {
        const double s = cosine * axis[sAxis] - sine * axis[tAxis];
        const double t = sine * axis[sAxis] + cosine * axis[tAxis];
        axis[sAxis] = s;
        axis[tAxis] = t;
    }
    for (int k = 0; k < 3; ++k)
    {
        vectors.S[k] = axes[0][k] / scaleS;
        vectors.T[k] = axes[1][k] / scaleT;
    }
    vectors.S[3] = face.Offset[0];
    vectors.T[3] = face.Offset[1];
    return vectors;
}
