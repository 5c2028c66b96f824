// kestrin check: validates a compiled file's tree, portals and PVS, and samples straight segments
// through empty space to make sure the PVS misses no leaf that can be seen. The checks themselves are
// the library's (vis/PVSChecker.h); this file reads the file and reports.
#include "cli/Command.h"

#include "cli/Arguments.h"

#include "bsp/BSPTree.h"
#include "files/MapFile.h"
#include "files/SceneFile.h"
#include "files/SceneFileTree.h"
#include "vis/PVSChecker.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Turns one compiled file into a printed check report and an exit status. The command line fills
// the check options and a single operand, the import yields the compiled arrays, and an index
// check on those arrays gates rebuilding the tree that the deeper checks need. Each step returns
// early on failure, so later steps rely on what earlier ones established. Findings go to the
// output stream, while reasons for not checking go to the error stream.
const char* const CHECK_USAGE = "kestrin check FILE.bwf [--rays N] [--seed S]";
// A namespace-scope const is internal by default; the extern declarations in cli/Command.h give
// this string and the usage text external linkage, so that include must stay.
const char* const CHECK_HELP =
    "Validates a compiled file: tree indices, portals (two distinct leaves on the\n"
    "right sides of the owner plane, listed by both), PVS rows (decoding, offsets,\n"
    "every leaf sees itself and its portal neighbours), and samples straight\n"
    "segments through empty space: the end leaf must be in the start leaf's row.\n"
    "Prints what was tested and every violation. Exit status: 0 no violation,\n"
    "1 violations found, 2 usage error, 3 the file cannot be read or holds no tree.\n"
    "\n"
    "  --rays N   segments to sample (default 20000)\n"
    "  --seed S   seed of the sampler (default 1); the same seed samples the same segments";

namespace
{

// These two are specific to check: 1 and 3 mean something else among the shared statuses of
// cli/Command.h. The help text states the numbers, so change both together.
constexpr int EXIT_VIOLATIONS = 1;
constexpr int EXIT_NOT_CHECKABLE = 3;

} // namespace

int CommandCheck(const std::vector<std::string>& args, const CommandContext& context)
{
    PVSCheckOptions options;
    options.MaxViolations = SIZE_MAX; // the command lists every violation
    CLI::App app;
    std::vector<std::string> operands;
    InitCommandParser(app, operands);
    app.add_option("--rays", options.Rays)->check(CountValidator(100000000));
    // 18446744073709551615 passes. One more also has 20 digits, so it gets past the validator's
    // length test and is refused through ERANGE.
    app.add_option("--seed", options.Seed)->check(CountValidator(UINT64_MAX));
    // A present value means the problem is already printed; the test is on presence, not on the
    // number.
    if (const std::optional<int> status = ParseCommandLine(app, args, context, "check"))
        return *status;
    // The operand option is not marked as required, so a missing FILE parses without error and has
    // to be caught here.
    if (operands.empty())
        return UsageError(context, "check", "no FILE given");
    if (operands.size() > 1)
        return UsageError(context, "check", "more than one FILE given");
    const std::string& path = operands[0];
    // Tested before the import, so that a level gets the hint to compile it rather than a read
    // error.
    if (IsMapFilePath(path))
    {
        PrintError(context, "'" + path +
                                "' is a level to compile, not a compiled file: run 'kestrin compile " + path +
                                "' and check the .bwf it writes");
        return EXIT_NOT_CHECKABLE;
    }

    SceneLists scene;
    CompiledTree compiled;
    const SceneFileResult result = ImportSceneFile(path, scene, &compiled);
    if (!result.Ok())
    {
        // "0x", eight digits and the terminator take 11 of the 16 bytes.
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", result.Code);
        PrintError(context, "cannot read '" + path + "': " + code + ": " + result.Reason);
        return EXIT_NOT_CHECKABLE;
    }
    if (!compiled.Present() || compiled.Nodes.empty())
    {
        PrintError(context, "'" + path + "' holds no compiled tree to check");
        return EXIT_NOT_CHECKABLE;
    }

    std::fprintf(context.Out, "%s: %zu nodes, %zu leaves, %zu portals, %zu PVS bytes\n", path.c_str(),
                 compiled.Nodes.size(), compiled.Leaves.size(), compiled.Portals.size(),
                 compiled.PVSData.size());
    // Must precede the rebuild, since the tree and the later checks follow these indices.
    const std::vector<std::string> indexErrors = FindIndexErrors(compiled, -1, SIZE_MAX);
    if (!indexErrors.empty())
    {
        std::fprintf(context.Out, "  tested: indices of planes, nodes, leaves, portals and PVS offsets\n");
        for (const std::string& error : indexErrors)
            std::fprintf(context.Out, "  violation: %s\n", error.c_str());
        std::fprintf(context.Out, "%zu violation(s); the other checks need valid indices and were skipped\n",
                     indexErrors.size());
        return EXIT_VIOLATIONS;
    }
    std::unique_ptr<CBSPTree> tree = MakeTreeFromCompiled(compiled, nullptr);
    if (!tree)
    {
        PrintError(context, "not enough memory to rebuild the tree of '" + path + "'");
        return EXIT_NOT_CHECKABLE;
    }

    const PVSCheckReport report = CheckCompiledTree(*tree, options);
    for (const std::string& line : report.Tested)
        std::fprintf(context.Out, "  tested: %s\n", line.c_str());
    for (const std::string& violation : report.Violations)
        std::fprintf(context.Out, "  violation: %s\n", violation.c_str());
    // With 12 counted and 10 listed this prints "2 more"; the casts keep the subtraction signed.
    if (report.ViolationCount > static_cast<int64_t>(report.Violations.size()))
        std::fprintf(
            context.Out, "  ... and %lld more\n",
            static_cast<long long>(report.ViolationCount - static_cast<int64_t>(report.Violations.size())));
    if (report.Ok())
        std::fprintf(context.Out, "no violations\n");
    else
        std::fprintf(context.Out, "%lld violation(s)\n", static_cast<long long>(report.ViolationCount));
    std::fflush(context.Out);
    return report.Ok() ? EXIT_COMPILED : EXIT_VIOLATIONS;
}
